// Hostile input through the built module, case by case: streams that change
// format midway, free-format frames, files near and past 2 GiB, settings
// folders that are missing or unwritable, and damaged settings files while
// files are opened and saved. Every failure must be a clean null or 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/export/dialog_answerer.h"
#include "tests/robustness/soak/hostile_files.h"

namespace {

using robust::Bytes;
using robust::ReadingLimits;
using robust::ReadingReport;
using zebtest::AsFreeFormat;

// Loads the module with a settings folder for the test's scope and frees it
// after, so the next case attaches again with its own folder.
class ModuleWithSettingsIn {
 public:
  explicit ModuleWithSettingsIn(const std::string& iniDir) : api_(zebtest::LoadFilterExports(iniDir)) {}
  ~ModuleWithSettingsIn() {
    if (api_.module != nullptr) FreeLibrary(api_.module);
  }
  ModuleWithSettingsIn(const ModuleWithSettingsIn&) = delete;
  ModuleWithSettingsIn& operator=(const ModuleWithSettingsIn&) = delete;
  const zebtest::FilterExports& api() const { return api_; }

 private:
  zebtest::FilterExports api_;
};

std::string WriteCase(const std::string& name, const Bytes& bytes) {
  const std::string path = zebtest::ScratchPath(name);
  EXPECT_TRUE(robust::WriteBytes(path, bytes)) << path;
  return path;
}

const Bytes& Cbr44Stereo() {
  static const Bytes b = robust::EncodeStream({44100, 2, 128000, 0, 1000});
  return b;
}

// PCM bytes the module delivers for a whole file.
uint64_t DeliveredBy(const zebtest::FilterExports& api, const std::string& path, Bytes* head = nullptr,
                     size_t headBytes = 0) {
  ReadingLimits limits{1u << 20};
  limits.headBytes = headBytes;
  ReadingReport r = robust::RunReadingOrder(api, path, limits);
  EXPECT_TRUE(r.problems.empty()) << path << ": " << robust::Describe(r);
  if (head != nullptr) *head = r.head;
  return r.delivered;
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = zebtest::ScratchPath("ini");
    CreateDirectoryA(dir.c_str(), nullptr);
    module_ = new ModuleWithSettingsIn(dir);
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  static const zebtest::FilterExports& Api() { return module_->api(); }
  static ModuleWithSettingsIn* module_;
};
ModuleWithSettingsIn* Hostile::module_ = nullptr;

// ---- a stream that changes rate or channels midway ----

struct ChangeCase {
  const char* name;
  robust::StreamShape first;
  robust::StreamShape second;
};

const ChangeCase kChangeCases[] = {
    {"stereo-44k-then-mono-22k", {44100, 2, 128000, 0, 500}, {22050, 1, 32000, 0, 500}},
    {"stereo-44k-then-stereo-48k", {44100, 2, 128000, 0, 500}, {48000, 2, 128000, 0, 500}},
    {"mono-22k-then-stereo-44k", {22050, 1, 32000, 0, 500}, {44100, 2, 128000, 0, 500}},
    {"stereo-44k-then-mono-44k", {44100, 2, 128000, 0, 500}, {44100, 1, 64000, 0, 500}},
    {"mono-8k-then-stereo-48k", {8000, 1, 16000, 0, 500}, {48000, 2, 192000, 0, 500}},
};

TEST_F(Hostile, FormatChangeMidwayKeepsTheFirstPartAndStaysBounded) {
  ASSERT_NE(Api().module, nullptr);
  for (const ChangeCase& c : kChangeCases) {
    SCOPED_TRACE(c.name);
    const Bytes first = robust::EncodeStream(c.first);
    const Bytes second = robust::EncodeStream(c.second);
    ASSERT_FALSE(first.empty() || second.empty());
    Bytes alone;
    const uint64_t firstPcm = DeliveredBy(Api(), WriteCase(std::string(c.name) + "-first.mp3", first), &alone, 1 << 20);
    const std::string path = WriteCase(std::string(c.name) + ".mp3", robust::Concat({&first, &second}));

    ReadingLimits limits{first.size() + second.size()};
    limits.headBytes = 1 << 20;
    ReadingReport r = robust::RunReadingOrder(Api(), path, limits);
    EXPECT_TRUE(r.problems.empty()) << robust::Describe(r);
    ASSERT_TRUE(r.opened) << robust::Describe(r);
    EXPECT_EQ(r.rate, c.first.rate) << "the host is told the format of the first part";
    EXPECT_EQ(r.channels, c.first.channels);
    // The first part's audio arrives whole and unchanged, whatever follows it.
    EXPECT_GE(r.delivered, firstPcm) << robust::Describe(r);
    const size_t same = static_cast<size_t>(std::min<uint64_t>(firstPcm, alone.size()));
    ASSERT_GE(r.head.size(), same);
    EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + same, r.head.begin()))
        << "the first " << same << " PCM bytes differ from the first part decoded alone";
    std::printf("%s: first part %llu bytes alone, %llu bytes delivered for both\n", c.name,
                static_cast<unsigned long long>(firstPcm), static_cast<unsigned long long>(r.delivered));
  }
}

// ---- free-format frames ----


TEST_F(Hostile, FreeFormatStreamsOpenCleanlyOrNotAtAll) {
  ASSERT_NE(Api().module, nullptr);
  const robust::StreamShape shapes[] = {{44100, 2, 128000, 0, 700}, {22050, 1, 32000, 0, 700}, {48000, 2, 320000, 0, 700}};
  for (const robust::StreamShape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.rate) + " Hz x" + std::to_string(s.channels));
    const Bytes stream = robust::EncodeStream(s);
    ASSERT_FALSE(stream.empty());
    const Bytes free = AsFreeFormat(stream);
    ASSERT_NE(free, stream) << "no frame was re-labelled";
    const std::string path = WriteCase("free-" + std::to_string(s.rate) + ".mp3", free);
    ReadingReport r = robust::RunReadingOrder(Api(), path, ReadingLimits{free.size()});
    EXPECT_TRUE(r.problems.empty()) << robust::Describe(r);
    if (r.opened) {
      EXPECT_EQ(r.rate, s.rate) << robust::Describe(r);
      EXPECT_GT(r.delivered, 0u) << robust::Describe(r);
      EXPECT_GT(r.pcmLength, 0) << "a stream that opens has a length: " << robust::Describe(r);
    }
    std::printf("free format %d Hz: %s\n", s.rate, robust::Describe(r).c_str());
  }
}

// ---- files near and past 2 GiB ----

// Real frames and a tag block at the start, a sparse stretch up to size, a
// second tag block at the very end.
bool MakeSparseFile(const std::string& path, uint64_t size, const Bytes& start, const Bytes& tag) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, start.data(), static_cast<DWORD>(start.size()), &written, nullptr) && written == start.size();
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size - tag.size());
  ok = ok && SetFilePointerEx(f, at, nullptr, FILE_BEGIN) &&
       WriteFile(f, tag.data(), static_cast<DWORD>(tag.size()), &written, nullptr) && written == tag.size();
  at.QuadPart = static_cast<LONGLONG>(size);
  ok = ok && SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f);
  CloseHandle(f);
  return ok;
}

struct BigCase {
  const char* name;
  uint64_t size;
};

const BigCase kBigCases[] = {
    {"just below 2 GiB", 0x7FFFF000ull},
    {"just past 2 GiB", 0x80001000ull},
    {"just below 4 GiB", 0xFFFFF000ull},
};

// The tag-only update finds the tag block at the far end of a big file and
// writes the new one over it: the file keeps its size.
void CheckFarTagUpdate(const zebtest::FilterExports& api, const std::string& path, uint64_t size) {
  HGLOBAL h = api.openUpdate(path.c_str());
  ASSERT_NE(h, nullptr);
  const char album[] = "Far album";
  api.writeSpecial(h, "INFO", "INAM", album, sizeof album);
  api.closeOutput(h);
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  LARGE_INTEGER length{}, at{};
  GetFileSizeEx(f, &length);
  at.QuadPart = length.QuadPart - static_cast<LONGLONG>(kTagBlockSize);
  uint8_t block[kTagBlockSize] = {};
  DWORD got = 0;
  SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
  ReadFile(f, block, sizeof block, &got, nullptr);
  CloseHandle(f);
  EXPECT_EQ(static_cast<uint64_t>(length.QuadPart), size) << "the update must replace the tag, not append one";
  TagFields fields{};
  EXPECT_EQ(ReadTagBlock(block, got, &fields), ParseResult::Ok);
  EXPECT_STREQ(fields.album, album);
}

// A big file opens at once, knows its tag block at the far end and
// answers a length that neither wrapped nor went negative.
void CheckBigFile(const zebtest::FilterExports& api, uint64_t size) {
  const Bytes tag = robust::TagBlock("Far title", "Far artist", 9, 17);
  const std::string path = zebtest::ScratchPath("big.mp3");
  ASSERT_TRUE(MakeSparseFile(path, size, Cbr44Stereo(), tag)) << "sparse file of " << size << " bytes";
  ReadingLimits limits{size};
  // A little of the real audio only: behind it a single read would walk the
  // whole zero stretch looking for the next frame.
  limits.readStopAfter = 65536;
  const ULONGLONG t0 = GetTickCount64();
  ReadingReport r = robust::RunReadingOrder(api, path, limits);
  const ULONGLONG took = GetTickCount64() - t0;
  CheckFarTagUpdate(api, path, size);
  DeleteFileA(path.c_str());
  EXPECT_TRUE(r.problems.empty()) << robust::Describe(r);
  EXPECT_EQ(r.understood, 1);
  ASSERT_TRUE(r.opened) << robust::Describe(r);
  // 128 kbit/s stereo: 2 GiB of it is far more PCM than a 32-bit length holds,
  // so the length is the largest one that does, never a wrapped small or negative one.
  EXPECT_GE(r.pcmLength, 2000000000) << "size " << size << ": " << robust::Describe(r);
  EXPECT_EQ(r.pcmLength % 4, 0) << robust::Describe(r);
  // Title, artist, comment, year, track, genre: the tag block at the far end was found.
  EXPECT_EQ(r.specialChunks, 6) << robust::Describe(r);
  EXPECT_LT(took, 10000u) << "the open must not read the whole file";
}

TEST_F(Hostile, FilesNearTwoGibEstimateWithoutOverflow) {
  ASSERT_NE(Api().module, nullptr);
  for (const BigCase& c : kBigCases) {
    SCOPED_TRACE(c.name);
    CheckBigFile(Api(), c.size);
  }
}

// Past 4 GiB the low 32 bits of the size alone would say a few kilobytes.
TEST_F(Hostile, FilesPastFourGibKnowTheirSize) {
  ASSERT_NE(Api().module, nullptr);
  CheckBigFile(Api(), 0x100002000ull);
}

// ---- damaged stretches behind a gapless first frame ----

// The first frame of a file with a LAME tag comes out trimmed by the encoder
// delay, so the running average of frame output is no longer a whole number
// of sample frames. Silence inserted for a damaged stretch must still be whole
// sample frames: half a sample shifts every later byte, half a stereo frame
// swaps left and right.
TEST_F(Hostile, SilenceForDamagedStretchesIsWholeSampleFrames) {
  ASSERT_NE(Api().module, nullptr);
  const robust::StreamShape shapes[] = {{44100, 2, 128000, 0, 1200}, {32000, 1, 64000, 0, 1200}};
  int misaligned = 0;
  for (const robust::StreamShape& s : shapes) {
    const Bytes clean = robust::WithXingFrame(robust::EncodeStream(s), true, 576, 1000);
    ASSERT_FALSE(clean.empty());
    const uint32_t frameBytes = 2u * static_cast<uint32_t>(s.channels);
    uint32_t x = 0x2545F491u;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int pattern = 0; pattern < 40; ++pattern) {
      Bytes file = clean;
      const size_t at = 400 + next() % (file.size() / 2), n = 1 + next() % 14000;
      for (size_t i = at; i < std::min(file.size(), at + n); ++i) file[i] = static_cast<uint8_t>(next() >> 24);
      const std::string path = WriteCase("damaged-gapless.mp3", file);
      ReadingReport r = robust::RunReadingOrder(Api(), path, ReadingLimits{file.size()});
      if (r.delivered % frameBytes != 0 && ++misaligned <= 5)
        ADD_FAILURE() << s.rate << " Hz x" << s.channels << ", random bytes at " << at << "+" << n
                      << ": expected whole sample frames of " << frameBytes << " bytes, got " << r.delivered;
    }
  }
  EXPECT_EQ(misaligned, 0);
}

// ---- hostile arguments ----

// Names that are no MP3 file: every one must give a probe of 0 and a null
// handle, with the block size adjusted only when the file could be opened.
TEST_F(Hostile, NamesThatAreNoFileGiveZeroAndNull) {
  ASSERT_NE(Api().module, nullptr);
  const std::string dir = zebtest::ScratchPath("a-folder");
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string locked = WriteCase("locked.mp3", Cbr44Stereo());
  HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string empty = WriteCase("empty.mp3", {});
  const std::string longName = zebtest::ScratchPath(std::string(400, 'n') + ".mp3");
  struct NameCase {
    const char* what;
    const char* name;
  };
  const NameCase cases[] = {
      {"null name", nullptr},
      {"empty name", ""},
      {"missing file", "Z:\\no\\such\\folder\\file.mp3"},
      {"a folder", dir.c_str()},
      {"the null device", "NUL"},
      {"held exclusively by another handle", locked.c_str()},
      {"an empty file", empty.c_str()},
      {"a name longer than MAX_PATH", longName.c_str()},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Api().understands(c.name), 0);
    int32_t rate = -7, block = 100;
    int16_t bits = -7, channels = -7;
    HGLOBAL h = Api().openInput(c.name, &rate, &bits, &channels, 0, &block);
    EXPECT_EQ(h, nullptr);
    if (h != nullptr) Api().closeInput(h);
    EXPECT_EQ(rate, -7) << "nothing is reported on failure";
    EXPECT_EQ(bits, -7);
    EXPECT_EQ(channels, -7);
    EXPECT_TRUE(block == 100 || block == 28672) << "block size " << block;
  }
  CloseHandle(holder);
}

// Null handles, null pointers and counts no host sends: 0 and nothing touched.
TEST_F(Hostile, NullsAndBadCountsGiveZero) {
  ASSERT_NE(Api().module, nullptr);
  uint8_t buffer[64];
  std::memset(buffer, robust::kGuardFill, sizeof buffer);
  SpecialDataRecord record{};
  record.data = reinterpret_cast<char*>(buffer);
  EXPECT_EQ(Api().fileSize(nullptr), 0);
  EXPECT_EQ(Api().options(nullptr), 0);
  EXPECT_EQ(Api().optionsString(nullptr, reinterpret_cast<char*>(buffer)), 0);
  EXPECT_EQ(Api().readInput(nullptr, buffer, 16), 0);
  EXPECT_EQ(Api().firstSpecial(nullptr, &record), 0);
  EXPECT_EQ(Api().nextSpecial(nullptr, &record), 0);
  Api().closeInput(nullptr);
  EXPECT_TRUE(robust::GuardIntact(buffer, sizeof buffer)) << "a null handle wrote into the host's buffer";

  const Bytes tagged = [] {
    const Bytes tag = robust::TagBlock("Title", "Artist", 3, 17);
    return robust::Concat({&Cbr44Stereo(), &tag});
  }();
  const std::string path = WriteCase("arguments.mp3", tagged);
  // The open's pointers may be null: the answers go nowhere, the handle still works.
  HGLOBAL h = Api().openInput(path.c_str(), nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Api().optionsString(h, nullptr), Api().options(h));
  EXPECT_EQ(Api().firstSpecial(h, nullptr), 0);
  EXPECT_EQ(Api().nextSpecial(h, nullptr), 0);
  for (int32_t count : {0, -1, -16384, INT32_MIN}) {
    SCOPED_TRACE("count " + std::to_string(count));
    EXPECT_EQ(Api().readInput(h, buffer, count), 0);
    EXPECT_TRUE(robust::GuardIntact(buffer, sizeof buffer));
  }
  EXPECT_EQ(Api().readInput(h, nullptr, 4096), 0);
  // A cursor the host spoiled: a chunk of the sequence or the end, never a write past 35 bytes.
  for (int32_t cursor : {-1, INT32_MIN, 6, 7, 8, 1000, INT32_MAX}) {
    SCOPED_TRACE("cursor " + std::to_string(cursor));
    std::memset(buffer, robust::kGuardFill, sizeof buffer);
    record.cursor = cursor;
    const int32_t got = Api().nextSpecial(h, &record);
    EXPECT_TRUE(got == 0 || got == 1) << got;
    if (got == 1) {
      EXPECT_LE(record.dataSize, kSpecialDataMax);
    }
    EXPECT_TRUE(robust::GuardIntact(buffer + kSpecialDataMax, sizeof buffer - kSpecialDataMax));
  }
  // After all that the stream still reads from its start.
  std::vector<uint8_t> pcm(32768);
  EXPECT_EQ(Api().readInput(h, pcm.data(), static_cast<int32_t>(pcm.size())), static_cast<int32_t>(pcm.size()));
  Api().closeInput(h);
}

// Two files open at once, read in turns: each delivers what it delivers alone.
TEST_F(Hostile, TwoOpenHandlesKeepTheirOwnState) {
  ASSERT_NE(Api().module, nullptr);
  const Bytes tag = robust::TagBlock("Second", "Other", 2, 3);
  const Bytes mono = robust::EncodeStream({22050, 1, 32000, 0, 800});
  const Bytes monoTagged = robust::Concat({&mono, &tag});
  const std::string paths[2] = {WriteCase("turns-a.mp3", Cbr44Stereo()), WriteCase("turns-b.mp3", monoTagged)};
  Bytes alone[2];
  for (int i = 0; i < 2; ++i) DeliveredBy(Api(), paths[i], &alone[i], 1 << 20);
  HGLOBAL h[2];
  for (int i = 0; i < 2; ++i) {
    int32_t rate = 0, block = 0;
    int16_t bits = 0, channels = 0;
    h[i] = Api().openInput(paths[i].c_str(), &rate, &bits, &channels, 0, &block);
    ASSERT_NE(h[i], nullptr) << paths[i];
  }
  Bytes together[2];
  std::vector<uint8_t> buffer(5001);
  for (bool more = true; more;) {
    more = false;
    for (int i = 0; i < 2; ++i) {
      SpecialDataRecord record{};
      char data[kSpecialDataMax] = {};
      record.data = data;
      Api().firstSpecial(h[i], &record);
      const int32_t n = Api().readInput(h[i], buffer.data(), static_cast<int32_t>(buffer.size()));
      together[i].insert(together[i].end(), buffer.begin(), buffer.begin() + n);
      more = more || n > 0;
    }
  }
  Api().closeInput(h[1]);
  Api().closeInput(h[0]);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(together[i].size(), alone[i].size());
    EXPECT_TRUE(together[i] == alone[i]) << "PCM read in turns differs from the file read alone";
  }
}

// ---- hostile arguments to the save ----

// Formats and names the save cannot take: a null handle, and the file that
// already stands under that name keeps every byte.
TEST_F(Hostile, RefusedSavesLeaveTheExistingFileAlone) {
  ASSERT_NE(Api().module, nullptr);
  zebtest::DialogAnswerer answerer;
  const Bytes precious(5000, 0x5A);
  struct OutputCase {
    const char* what;
    int32_t rate;
    int16_t bits;
    int16_t channels;
  };
  const OutputCase cases[] = {
      {"rate 0", 0, 16, 2},           {"rate 7999", 7999, 16, 2},    {"rate 96000", 96000, 16, 2},
      {"rate -44100", -44100, 16, 2}, {"no channels", 44100, 16, 0}, {"three channels", 44100, 16, 3},
      {"channels -1", 44100, 16, -1}, {"8 bits", 44100, 8, 2},        {"24 bits", 44100, 24, 2},
      {"0 bits", 44100, 0, 2},
  };
  const std::string path = zebtest::ScratchPath("precious.mp3");
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(robust::WriteBytes(path, precious));
    int32_t block = -3;
    HGLOBAL h = Api().openOutput(path.c_str(), c.rate, c.bits, c.channels, 1000000, &block, 0);
    EXPECT_EQ(h, nullptr);
    if (h != nullptr) Api().closeOutput(h);
    EXPECT_EQ(enginetest::ReadFile(path), precious) << "the refused save touched the file already there";
  }
  int32_t block = 0;
  EXPECT_EQ(Api().openOutput(nullptr, 44100, 16, 2, 1000, &block, 0), nullptr);
  const std::string noFolder = zebtest::ScratchPath("no-such-folder\\out.mp3");
  EXPECT_EQ(Api().openOutput(noFolder.c_str(), 44100, 16, 2, 1000, &block, 0), nullptr);
  for (const zebtest::SeenDialog& d : answerer.Take())
    ADD_FAILURE() << "a dialog appeared: \"" << d.caption << "\": " << d.text;
}

// Nulls, placeholder handles and lengths no host sends, on the writing exports.
TEST_F(Hostile, WritingExportsTakeNullsAndBadLengths) {
  ASSERT_NE(Api().module, nullptr);
  const HGLOBAL placeholder = PLACEHOLDER_OUTPUT_HANDLE;
  uint8_t pcm[4096] = {};
  EXPECT_EQ(Api().writeOutput(nullptr, pcm, sizeof pcm), 0);
  EXPECT_EQ(Api().writeOutput(placeholder, pcm, 1000), 1000);
  EXPECT_EQ(Api().writeSpecial(nullptr, "INFO", "IART", "x", 2), 0);
  Api().closeOutput(nullptr);
  Api().closeOutput(placeholder);

  const std::string path = zebtest::ScratchPath("arguments-out.mp3");
  int32_t block = 0;
  HGLOBAL h = Api().openOutput(path.c_str(), 44100, 16, 2, 1000000, &block, 0);
  ASSERT_NE(h, nullptr);
  for (int32_t length : {0, -1, INT32_MIN}) {
    SCOPED_TRACE("length " + std::to_string(length));
    EXPECT_EQ(Api().writeOutput(h, pcm, length), 0);
  }
  EXPECT_EQ(Api().writeOutput(h, nullptr, 4096), 0) << "no block to read";
  // Nulls where the host's texts should be: taken as chunks that set nothing.
  EXPECT_EQ(Api().writeSpecial(h, nullptr, "IART", "x", 2), 1);
  EXPECT_EQ(Api().writeSpecial(h, "INFO", nullptr, "x", 2), 1);
  EXPECT_EQ(Api().writeSpecial(h, "INFO", "IART", nullptr, 0), 1);
  EXPECT_EQ(Api().writeSpecial(h, "WAVE", "DISP", nullptr, 0), 1);
  const uint8_t shortDisp[4] = {1, 0, 0, 0};  // the clipboard number and nothing after it
  EXPECT_EQ(Api().writeSpecial(h, "WAVE", "DISP", shortDisp, 4), 1);
  // Odd lengths split samples; the save still ends in a file that decodes.
  const std::vector<int16_t> signal = enginetest::TestSignal(44100, 2, 44100);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(signal.data());
  size_t at = 0;
  for (int32_t length : {1, 3, 4095, 16385, 7}) {
    EXPECT_EQ(Api().writeOutput(h, bytes + at, length), length);
    at += static_cast<size_t>(length);
  }
  EXPECT_EQ(Api().writeOutput(h, bytes + at, static_cast<int32_t>(signal.size() * 2 - at)),
            static_cast<int32_t>(signal.size() * 2 - at));
  Api().closeOutput(h);
  ReadingReport r = robust::RunReadingOrder(Api(), path, ReadingLimits{1u << 20});
  EXPECT_TRUE(r.problems.empty()) << robust::Describe(r);
  EXPECT_TRUE(r.opened) << robust::Describe(r);
  EXPECT_GT(r.delivered, 150000u) << robust::Describe(r);
}

// ---- settings folder missing, unwritable, damaged ----

// A one-second save of a 44.1 kHz stereo signal with the settings key given,
// through the writing exports; returns the saved file's path, empty when the
// open refused.
std::string SaveWithKey(const zebtest::FilterExports& api, const std::string& name, int32_t key, int32_t* openedBlock) {
  const std::string path = zebtest::ScratchPath(name);
  const std::vector<int16_t> pcm = enginetest::TestSignal(44100, 2, 44100);
  int32_t block = 16384;
  HGLOBAL h = api.openOutput(path.c_str(), 44100, 16, 2, static_cast<int32_t>(pcm.size() * 2), &block, key);
  *openedBlock = block;
  if (h == nullptr) return "";
  const char artist[] = "Hostile artist";
  api.writeSpecial(h, "INFO", "IART", artist, sizeof artist);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  const size_t step = block > 0 && block <= 131072 ? static_cast<size_t>(block) : 16384;
  for (size_t at = 0; at < total; at += step) {
    const int32_t n = static_cast<int32_t>(std::min(step, total - at));
    EXPECT_EQ(api.writeOutput(h, bytes + at, n), n);
  }
  api.closeOutput(h);
  return path;
}

// The bitrate of the first audio frame (the one after a VBRI header frame).
int32_t SavedBitrate(const std::string& path) {
  const Bytes b = enginetest::ReadFile(path);
  const std::vector<size_t> frames = zebtest::WalkFrames(b).offsets;
  if (frames.size() < 2) return 0;
  FrameHeader h{};
  ParseFrameHeader(b.data() + frames[1], b.size() - frames[1], &h);
  return h.bitrate;
}

enum class Writable { No, Maybe };

struct SettingsCase {
  const char* name;
  void (*prepare)(const std::string& dir);  // makes the situation; dir is INIDIR
  Writable writable;
};

void WriteText(const std::string& path, const std::string& text) {
  robust::WriteBytes(path, Bytes(text.begin(), text.end()));
}

const SettingsCase kSettingsCases[] = {
    {"missing folder", [](const std::string&) {}, Writable::No},
    {"a file where the folder should be", [](const std::string& dir) { WriteText(dir, "not a folder"); }, Writable::No},
    {"settings file is a folder",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       CreateDirectoryA(zebtest::SettingsFileIn(dir).c_str(), nullptr);
     },
     Writable::No},
    {"read-only folder",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_READONLY);
     },
     Writable::Maybe},
    {"read-only settings file",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       const std::string file = zebtest::SettingsFileIn(dir);
       WriteText(file, "[Configurations]\r\nKey1=44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2\r\n");
       SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
     },
     Writable::Maybe},
    {"binary garbage",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       Bytes noise(65536);
       uint32_t x = 12345;
       for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
       robust::WriteBytes(zebtest::SettingsFileIn(dir), noise);
     },
     Writable::Maybe},
    {"huge lines",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       std::string text = std::string(1 << 20, 'x') + "\r\n[Configurations]\r\nKey1=" + std::string(200000, '7') +
                          "\r\nKey2=" + std::string(100000, ',') + "\r\n[MP3 Filter]\r\nCBRQuality=" +
                          std::string(5000, '9') + "\r\nPadding=-7\r\nAllowMidSide=" + std::string(3000, '-') + "\r\n";
       WriteText(zebtest::SettingsFileIn(dir), text);
     },
     Writable::Maybe},
    {"998 garbage entries",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       std::string text = "[Configurations]\r\n";
       for (int n = 1; n <= 998; ++n)
         text += "Key" + std::to_string(n) + "=garbage " + std::to_string(n) + ",-99999999999,\xA7\xB7\r\n";
       text += "[Presets2]\r\nInit=-1\r\nItem1=\xA7\xA7\xA7\r\n[MP3 Filter]\r\nPadding=99\r\nCBRQuality=-4\r\n";
       WriteText(zebtest::SettingsFileIn(dir), text);
     },
     Writable::Maybe},
    {"extreme numbers in every field",
     [](const std::string& dir) {
       CreateDirectoryA(dir.c_str(), nullptr);
       std::string high, low;
       for (int i = 0; i < 18; ++i) {
         high += std::string(i ? "," : "") + "2147483647";
         low += std::string(i ? "," : "") + "-2147483648";
       }
       WriteText(zebtest::SettingsFileIn(dir), "[Configurations]\r\nKey1=" + high + "\r\nKey2=" + low +
                                                   "\r\n[MP3 Filter]\r\nPadding=2147483647\r\nCBRQuality=-2147483648"
                                                   "\r\nAllowMidSide=99999999999\r\nAllowIntensity=-1\r\n");
     },
     Writable::Maybe},
};

TEST(HostileSettings, OpenAndSaveGiveCleanResults) {
  const std::string source = zebtest::ScratchPath("settings-source.mp3");
  const Bytes seed = robust::EncodeStream({44100, 2, 192000, 0, 1000});
  ASSERT_TRUE(robust::WriteBytes(source, seed));
  int index = 0;
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = zebtest::ScratchPath("settings-" + std::to_string(index++));
    c.prepare(dir);
    zebtest::DialogAnswerer answerer;
    ModuleWithSettingsIn module(dir);
    const zebtest::FilterExports& api = module.api();
    ASSERT_NE(api.module, nullptr);

    ReadingReport read = robust::RunReadingOrder(api, source, ReadingLimits{seed.size()});
    EXPECT_TRUE(read.problems.empty()) << robust::Describe(read);
    EXPECT_TRUE(read.opened) << robust::Describe(read);
    EXPECT_GT(read.delivered, 0u);

    // Save with the key the open registered, then with keys 1 and 2 whatever they hold.
    for (int32_t key : {read.settingsKey, 1, 2}) {
      SCOPED_TRACE("settings key " + std::to_string(key));
      int32_t block = 0;
      const std::string saved = SaveWithKey(api, "settings-saved.mp3", key, &block);
      if (saved.empty()) {  // a refused configuration: a clean null
        std::printf("%s: key %d refused\n", c.name, key);
        continue;
      }
      EXPECT_GE(block, 1);
      ReadingReport back = robust::RunReadingOrder(api, saved, ReadingLimits{1u << 20});
      EXPECT_TRUE(back.problems.empty()) << robust::Describe(back);
      EXPECT_TRUE(back.opened) << robust::Describe(back);
      EXPECT_GT(back.delivered, 100000u) << robust::Describe(back);
      if (c.writable == Writable::No) {
        // Nothing can be stored, so every key reads as the default configuration.
        EXPECT_EQ(SavedBitrate(saved), 128000) << robust::Describe(back);
      }
    }
    // The encoder's refusal of a stored configuration is the one box a save may show.
    for (const zebtest::SeenDialog& d : answerer.Take())
      if (d.caption != "Error 7") ADD_FAILURE() << "a dialog appeared: \"" << d.caption << "\": " << d.text;
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(zebtest::SettingsFileIn(dir).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A damaged or hand-edited settings file may store any output rate; the host
// must still be told to convert to a rate the save takes.
TEST(HostileSettings, SuggestedRateIsAlwaysOneTheSaveTakes) {
  const std::string dir = zebtest::ScratchPath("settings-suggest");
  CreateDirectoryA(dir.c_str(), nullptr);
  const int32_t storedRates[] = {0, -44100, 12345, INT32_MIN, 7999, 2147483647};
  std::string text = "[Configurations]\r\n";
  for (size_t i = 0; i < sizeof storedRates / sizeof storedRates[0]; ++i)
    text += "Key" + std::to_string(i + 1) + "=44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0," +
            std::to_string(storedRates[i]) + ",2\r\n";
  WriteText(zebtest::SettingsFileIn(dir), text);
  ModuleWithSettingsIn module(dir);
  auto suggest = module.api().suggest;
  ASSERT_NE(suggest, nullptr);
  for (size_t i = 0; i < sizeof storedRates / sizeof storedRates[0]; ++i) {
    int32_t rate = 44100;
    int16_t bits = 16, channels = 2;
    suggest(&rate, &bits, &channels, static_cast<int32_t>(i + 1));
    EXPECT_TRUE(IsSupportedRate(rate)) << "stored output rate " << storedRates[i] << ": expected a supported rate, got "
                                       << rate;
  }
}

}  // namespace
