// Sixteen host threads through one loaded module, each on its own handles:
// decodes with their own block sizes, CBR and VBR saves (16-bit and float),
// tag-only updates of their own copies, the settings store reached through
// the exports (registration at every input open, keys read back by the
// output open and the format suggestion) and special-data reads. Every
// result must equal what the same call sequence gives on one thread alone.
//
// What it catches: the store's read-then-write operations left unguarded
// put two threads' configurations under one settings key, in the first round
// of a run, and now and then crash or hang the module; the engines' instance
// sets left unguarded refuse opens and give reads one frame longer or shorter
// than alone, rarely enough that 20 rounds of one decode each show it in only
// one run in two: hence 80 rounds.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/filter_loader.h"
#include "tests/common/process_usage.h"
#include "tests/common/test_signal.h"
#include "tests/common/threads.h"
#include "tests/robustness/soak/hostile_files.h"

namespace {

using robust::Bytes;

constexpr int kThreads = 16;
constexpr int kDefaultRounds = 80;
// A round takes well under a second alone; this much longer is a hang.
constexpr std::chrono::seconds kRoundLimit(60);

// ZEB_THREAD_ROUNDS overrides the number of rounds, for longer runs by hand.
int Rounds() {
  const char* text = std::getenv("ZEB_THREAD_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : kDefaultRounds;
}

// Keys 1 to 4 are the saves' configurations; the input opens register theirs after them.
const char* const kSaveConfigurations[] = {
    "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2",  // CBR stereo
    "44100,2,16500,1,50,256000,0,0,0,0,1,0,0,0,0,0,44100,2",  // VBR stereo
    "44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1",    // CBR to 22050 Hz mono
    "22050,1,11000,1,70,64000,0,0,0,1,1,0,0,0,0,0,22050,1",   // VBR mono
};

// Sources of distinct shapes, so that every round registers eight new configurations at once.
const robust::StreamShape kSources[] = {
    {44100, 2, 128000, 0, 1500}, {44100, 2, 128000, 60, 1500}, {22050, 1, 48000, 0, 1500},
    {48000, 2, 192000, 0, 1000}, {32000, 1, 64000, 0, 1000},   {16000, 2, 64000, 0, 1000},
    {24000, 1, 32000, 0, 1000},  {44100, 1, 96000, 0, 1000},
};
constexpr int kSourceCount = sizeof kSources / sizeof kSources[0];
// Bytes asked per ReadFilterInput; 0 asks for the block size the open gave.
const int32_t kReadCounts[] = {0, 4096, 1152, 1000};
constexpr int kReadCountCount = sizeof kReadCounts / sizeof kReadCounts[0];

struct SaveCase {
  int key;
  int32_t rate;
  int bits;
  int channels;
  bool tagged;
};
const SaveCase kSaves[] = {
    {1, 44100, 16, 2, true},
    {2, 44100, 32, 2, false},
    {3, 44100, 16, 1, false},
    {4, 22050, 32, 1, true},
};
constexpr int kSaveCount = sizeof kSaves / sizeof kSaves[0];
const int kUpdateSources[] = {0, 3};  // with and without a tag block
constexpr int kUpdateCount = sizeof kUpdateSources / sizeof kUpdateSources[0];

struct Chunk {
  const char* listType;
  const char* id;
  std::string text;
};
std::vector<Chunk> ChunksFor(int thread) {
  return {{"INFO", "INAM", "Title of " + std::to_string(thread % 3)},
          {"INFO", "IART", "Artist"},
          {"INFO", "ICMT", "threads"}};
}

// What one decode saw, in full.
struct Decoded {
  bool opened = false;
  int32_t rate = 0;
  int16_t bits = 0, channels = 0;
  int32_t length = 0;
  int32_t key = 0;  // compared through the store, not by number: threads register in any order
  std::string optionsText;
  int32_t suggestedRate = 0;
  int16_t suggestedBits = 0, suggestedChannels = 0;
  std::vector<std::string> chunks;
  Bytes pcm;
};

class ModuleRun {
 public:
  ModuleRun() : api_(zebtest::LoadFilterExports(IniDirectory())) {}
  ~ModuleRun() {
    if (api_.module != nullptr) FreeLibrary(api_.module);
  }
  ModuleRun(const ModuleRun&) = delete;
  ModuleRun& operator=(const ModuleRun&) = delete;

  static std::string IniDirectory() {
    const std::string dir = zebtest::ScratchPath("ini");
    CreateDirectoryA(dir.c_str(), nullptr);
    DeleteFileA(zebtest::SettingsFileIn(dir).c_str());
    return dir;
  }
  const zebtest::FilterExports& api() const { return api_; }
  std::string IniFile() const { return zebtest::SettingsFileIn(zebtest::ScratchPath("ini")); }

  // The store as every round starts: the saves' keys and nothing after them.
  void ResetStore() const {
    std::string section;
    for (int i = 0; i < kSaveCount; ++i) {
      section += "Key" + std::to_string(i + 1) + "=" + kSaveConfigurations[i];
      section.push_back('\0');
    }
    section.push_back('\0');
    WritePrivateProfileSectionA("Configurations", section.c_str(), IniFile().c_str());
  }
  std::string StoredConfiguration(int32_t key) const {
    char text[256] = {};
    GetPrivateProfileStringA("Configurations", ("Key" + std::to_string(key)).c_str(), "", text, sizeof text,
                             IniFile().c_str());
    return text;
  }

  Decoded Decode(const std::string& path, int32_t count) const {
    Decoded d;
    int32_t block = 16384;
    HGLOBAL h = api_.openInput(path.c_str(), &d.rate, &d.bits, &d.channels, 0, &block);
    if (h == nullptr) return d;
    d.opened = true;
    d.length = api_.fileSize(h);
    d.key = api_.options(h);
    char text[256] = {};
    api_.optionsString(h, text);
    d.optionsText = text;
    d.suggestedRate = d.rate;
    d.suggestedBits = 16;
    d.suggestedChannels = d.channels;
    api_.suggest(&d.suggestedRate, &d.suggestedBits, &d.suggestedChannels, d.key);
    char data[64] = {};
    SpecialDataRecord record{};
    record.data = data;
    for (int32_t more = api_.firstSpecial(h, &record); more == 1 && d.chunks.size() < 16;
         more = api_.nextSpecial(h, &record))
      d.chunks.push_back(std::string(record.listType) + "/" + record.chunkId + "=" +
                         std::string(data, std::min<size_t>(record.dataSize, sizeof data)));
    const int32_t n = count > 0 ? count : block;
    Bytes buffer(static_cast<size_t>(n));
    for (;;) {
      const int32_t got = api_.readInput(h, buffer.data(), n);
      if (got <= 0) break;
      d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + got);
      if (got < n) break;
    }
    api_.closeInput(h);
    return d;
  }

  // The saved file, empty when the open refused.
  Bytes Save(const std::string& path, const SaveCase& c, const Bytes& pcm, int thread) const {
    int32_t block = 0;
    HGLOBAL h = api_.openOutput(path.c_str(), c.rate, static_cast<int16_t>(c.bits), static_cast<int16_t>(c.channels),
                                static_cast<int32_t>(pcm.size()), &block, c.key);
    if (h == nullptr || block <= 0) return {};
    if (c.tagged) SendChunks(h, thread);
    for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(block)) {
      const int32_t n = static_cast<int32_t>(std::min(pcm.size() - at, static_cast<size_t>(block)));
      if (api_.writeOutput(h, pcm.data() + at, n) != n) break;
    }
    api_.closeOutput(h);
    return ReadFile(path);
  }

  // The file after a tag-only update of a fresh copy of source.
  Bytes Update(const std::string& path, const Bytes& source, int thread) const {
    if (!robust::WriteBytes(path, source)) return {};
    HGLOBAL h = api_.openUpdate(path.c_str());
    if (h == nullptr) return {};
    SendChunks(h, thread);
    api_.closeOutput(h);
    return ReadFile(path);
  }

 private:
  void SendChunks(HGLOBAL h, int thread) const {
    for (const Chunk& c : ChunksFor(thread))
      api_.writeSpecial(h, c.listType, c.id, c.text.c_str(), static_cast<int32_t>(c.text.size() + 1));
  }
  static Bytes ReadFile(const std::string& path) {
    Bytes bytes;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    const DWORD size = GetFileSize(f, nullptr);
    bytes.resize(size);
    DWORD got = 0;
    if (size > 0 && (!::ReadFile(f, bytes.data(), size, &got, nullptr) || got != size)) bytes.clear();
    CloseHandle(f);
    return bytes;
  }

  zebtest::FilterExports api_;
};

// Reference results of one thread alone, indexed like the tasks.
struct Reference {
  std::vector<std::string> sourcePaths;
  std::vector<Bytes> sourceBytes;
  std::vector<Bytes> savePcm;
  std::vector<std::vector<Decoded>> decoded;      // [source][read count]
  std::vector<std::string> configuration;         // [source]: the entry its key names
  std::vector<std::vector<Bytes>> saved;          // [save][thread % 3 names the title]
  std::vector<std::vector<Bytes>> updated;        // [update][thread % 3]
};

// Growth allowed between the end of the first round and the end of the last:
// a handle record, an engine or a file handle left behind per call would
// exceed it many times over in the rounds' thousands of calls.
constexpr int64_t kPrivateGrowthMax = 16 << 20;
constexpr DWORD kHandleGrowthMax = 16;

// What a thread does in a round: two decodes, then a save or an update, so
// that every round has opens, closes, saves and updates overlapping.
struct Task {
  int source, readCount, save, update;
  int secondSource, secondReadCount;
};
Task TaskFor(int thread, int round) {
  Task t{(thread + round) % kSourceCount, (thread / kSourceCount + round) % kReadCountCount, -1, -1,
         (thread + round + 3) % kSourceCount, (thread + round) % kReadCountCount};
  if ((thread + round) % 2 == 0)
    t.save = (thread / 2 + round) % kSaveCount;
  else
    t.update = (thread / 2 + round) % kUpdateCount;
  return t;
}

std::string Differences(const Decoded& want, const Decoded& got) {
  std::string s;
  auto add = [&s](const std::string& what, const std::string& w, const std::string& g) {
    if (w != g) s += " " + what + ": expected " + w + ", got " + g + ";";
  };
  add("opened", std::to_string(want.opened), std::to_string(got.opened));
  add("format", std::to_string(want.rate) + "/" + std::to_string(want.bits) + "/" + std::to_string(want.channels),
      std::to_string(got.rate) + "/" + std::to_string(got.bits) + "/" + std::to_string(got.channels));
  add("length", std::to_string(want.length), std::to_string(got.length));
  add("options text", want.optionsText, got.optionsText);
  add("suggestion",
      std::to_string(want.suggestedRate) + "/" + std::to_string(want.suggestedBits) + "/" +
          std::to_string(want.suggestedChannels),
      std::to_string(got.suggestedRate) + "/" + std::to_string(got.suggestedBits) + "/" +
          std::to_string(got.suggestedChannels));
  add("special data", std::to_string(want.chunks.size()) + " chunks", std::to_string(got.chunks.size()) + " chunks");
  if (want.chunks.size() == got.chunks.size())
    for (size_t i = 0; i < want.chunks.size(); ++i) add("chunk", want.chunks[i], got.chunks[i]);
  add("PCM bytes", std::to_string(want.pcm.size()), std::to_string(got.pcm.size()));
  if (want.pcm.size() == got.pcm.size() && want.pcm != got.pcm) s += " PCM differs;";
  return s;
}

// A crash on any thread ends the program with a status of its own: wine's
// debugger, left to it, may end such a process with status 0.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  std::fprintf(stderr, "exception %08lx at %p on thread %lu\n", e->ExceptionRecord->ExceptionCode,
               e->ExceptionRecord->ExceptionAddress, GetCurrentThreadId());
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_EXECUTE_HANDLER;
}

class ModuleThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_.api().module == nullptr) GTEST_SKIP() << "module not loaded";
    SetUnhandledExceptionFilter(ReportCrash);
  }
  ModuleRun run_;
};

TEST_F(ModuleThreads, EveryThreadGetsItsSingleThreadResult) {
  Reference ref;
  for (int i = 0; i < kSourceCount; ++i) {
    Bytes bytes = robust::EncodeStream(kSources[i]);
    ASSERT_FALSE(bytes.empty()) << "source " << i;
    if (i % 2 == 0) {
      const Bytes tag = robust::TagBlock("Source title", "Source artist", i + 1, 17);
      bytes.insert(bytes.end(), tag.begin(), tag.end());
    }
    ref.sourcePaths.push_back(zebtest::ScratchPath("source" + std::to_string(i) + ".mp3"));
    ASSERT_TRUE(robust::WriteBytes(ref.sourcePaths.back(), bytes));
    ref.sourceBytes.push_back(bytes);
  }
  for (const SaveCase& c : kSaves)
    ref.savePcm.push_back(zebtest::TestPcm(c.rate, c.channels, c.bits, c.rate * 3 / 2));

  // Alone first, in the same process, with the store as every round starts.
  run_.ResetStore();
  ref.decoded.resize(kSourceCount);
  for (int i = 0; i < kSourceCount; ++i) {
    for (int32_t count : kReadCounts) ref.decoded[i].push_back(run_.Decode(ref.sourcePaths[i], count));
    ASSERT_TRUE(ref.decoded[i][0].opened) << "source " << i;
    ASSERT_NE(ref.decoded[i][0].key, 0) << "source " << i;
    ref.configuration.push_back(run_.StoredConfiguration(ref.decoded[i][0].key));
  }
  ref.saved.resize(kSaveCount);
  for (int s = 0; s < kSaveCount; ++s)
    for (int title = 0; title < 3; ++title) {
      ref.saved[s].push_back(run_.Save(zebtest::ScratchPath("alone.mp3"), kSaves[s], ref.savePcm[s], title));
      ASSERT_FALSE(ref.saved[s].back().empty()) << "save " << s;
    }
  ref.updated.resize(kUpdateCount);
  for (int u = 0; u < kUpdateCount; ++u)
    for (int title = 0; title < 3; ++title) {
      ref.updated[u].push_back(
          run_.Update(zebtest::ScratchPath("alone-update.mp3"), ref.sourceBytes[kUpdateSources[u]], title));
      ASSERT_FALSE(ref.updated[u].back().empty()) << "update " << u;
    }

  const int rounds = Rounds();
  std::vector<std::string> all;
  int64_t privateBase = 0;
  DWORD handlesBase = 0;
  for (int round = 0; round < rounds; ++round) {
    run_.ResetStore();
    std::vector<std::vector<std::string>> faults(kThreads);
    std::vector<Decoded> decoded(kThreads);
    const zebtest::ThreadsResult result = zebtest::RunThreads(kThreads, [&](int thread) {
      const Task t = TaskFor(thread, round);
      std::vector<std::string>& f = faults[static_cast<size_t>(thread)];
      const std::string where = "round " + std::to_string(round) + ", thread " + std::to_string(thread) + ": ";
      auto decode = [&](int source, int readCount) {
        Decoded got = run_.Decode(ref.sourcePaths[source], kReadCounts[readCount]);
        const std::string d = Differences(ref.decoded[source][readCount], got);
        if (!d.empty())
          f.push_back(where + "decode of source " + std::to_string(source) + " in reads of " +
                      std::to_string(kReadCounts[readCount]) + ":" + d);
        return got;
      };
      decoded[static_cast<size_t>(thread)] = decode(t.source, t.readCount);
      decode(t.secondSource, t.secondReadCount);
      const std::string own = zebtest::ScratchPath("thread" + std::to_string(thread) + ".mp3");
      if (t.save >= 0) {
        const Bytes saved = run_.Save(own, kSaves[t.save], ref.savePcm[t.save], thread);
        const Bytes& want = ref.saved[t.save][thread % 3];
        if (saved != want)
          f.push_back(where + "save " + std::to_string(t.save) + ": " + std::to_string(saved.size()) +
                      " bytes, alone " + std::to_string(want.size()) + (saved.size() == want.size() ? ", differing" : ""));
      } else {
        const Bytes updated = run_.Update(own, ref.sourceBytes[kUpdateSources[t.update]], thread);
        if (updated != ref.updated[t.update][thread % 3])
          f.push_back(where + "update " + std::to_string(t.update) + " differs from the update alone");
      }
    }, kRoundLimit);
    if (result == zebtest::ThreadsResult::kHung) zebtest::EndHungRun(("round " + std::to_string(round)).c_str());
    ASSERT_EQ(result, zebtest::ThreadsResult::kAllDone) << "round " << round << ": not every thread started";
    // Each key an open answered must name its own configuration; two
    // configurations under one number show a lost registration.
    for (int thread = 0; thread < kThreads; ++thread) {
      const Task t = TaskFor(thread, round);
      const int32_t key = decoded[static_cast<size_t>(thread)].key;
      const std::string stored = run_.StoredConfiguration(key);
      if (stored != ref.configuration[t.source])
        faults[static_cast<size_t>(thread)].push_back("round " + std::to_string(round) + ", thread " +
                                                      std::to_string(thread) + ": key " + std::to_string(key) +
                                                      " holds \"" + stored + "\", expected \"" +
                                                      ref.configuration[t.source] + "\"");
    }
    std::vector<std::string> entries;
    for (int32_t key = 1; key <= kSaveCount + kSourceCount + 1; ++key) {
      const std::string stored = run_.StoredConfiguration(key);
      if (stored.empty()) break;
      for (const std::string& earlier : entries)
        EXPECT_NE(stored, earlier) << "round " << round << ": key " << key << " repeats an earlier entry";
      entries.push_back(stored);
    }
    for (const auto& f : faults) all.insert(all.end(), f.begin(), f.end());
    if (round == 0) {
      privateBase = zebtest::PrivateBytes();
      handlesBase = zebtest::HandleCount();
    }
  }
  const int64_t privateEnd = zebtest::PrivateBytes();
  const DWORD handlesEnd = zebtest::HandleCount();
  std::printf("threads: private bytes %lld -> %lld, handles %lu -> %lu\n", static_cast<long long>(privateBase),
              static_cast<long long>(privateEnd), static_cast<unsigned long>(handlesBase),
              static_cast<unsigned long>(handlesEnd));
  if (rounds > 1) {
    EXPECT_LE(privateEnd - privateBase, kPrivateGrowthMax) << "private memory grew over the rounds";
    EXPECT_LE(handlesEnd, handlesBase + kHandleGrowthMax) << "handles grew over the rounds";
  }
  // The first few in full; every round runs, so the count shows how often.
  for (size_t i = 0; i < all.size() && i < 20; ++i) ADD_FAILURE() << all[i];
  EXPECT_EQ(all.size(), 0u) << "results that differ from the single-thread results, in " << rounds << " rounds of "
                            << kThreads << " threads";
}

// The host's threads keep floating-point settings of their own: a thread with
// single precision and exceptions unmasked (as some hosts run) saves and
// reads while others save with the defaults. Every result must be the
// defaults' result, and no exception may reach the host. Under wine it would
// hold even if the engines did not set their own settings: wine's C runtime
// computes its maths without the x87 precision, where Windows' runtime does not.
TEST_F(ModuleThreads, FloatSettingsOfOneThreadReachNoOther) {
  const SaveCase& cbr = kSaves[0];
  const SaveCase& vbr = kSaves[1];
  const Bytes cbrPcm = zebtest::TestPcm(cbr.rate, cbr.channels, cbr.bits, cbr.rate);
  const Bytes vbrPcm = zebtest::TestPcm(vbr.rate, vbr.channels, vbr.bits, vbr.rate);
  run_.ResetStore();
  const Bytes cbrAlone = run_.Save(zebtest::ScratchPath("fp-alone-cbr.mp3"), cbr, cbrPcm, 0);
  const Bytes vbrAlone = run_.Save(zebtest::ScratchPath("fp-alone-vbr.mp3"), vbr, vbrPcm, 0);
  ASSERT_FALSE(cbrAlone.empty());
  ASSERT_FALSE(vbrAlone.empty());
  const std::string source = zebtest::ScratchPath("fp-alone-cbr.mp3");
  const Decoded readAlone = run_.Decode(source, 0);
  ASSERT_TRUE(readAlone.opened);

  constexpr int kFloatThreads = 8;
  std::vector<std::string> faults[kFloatThreads];
  const zebtest::ThreadsResult result = zebtest::RunThreads(kFloatThreads, [&](int thread) {
    const bool odd = thread % 2 == 1;
    if (odd) {
      // 24-bit precision, invalid operation, division by zero and overflow unmasked, in both units.
      const uint16_t x87 = 0x0072;
      uint32_t mxcsr = 0;
      __asm__ __volatile__("fldcw %0" : : "m"(x87));
      __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
      mxcsr &= ~0x0680u;
      __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
    }
    for (int i = 0; i < 3; ++i) {
      const std::string own = zebtest::ScratchPath("fp-thread" + std::to_string(thread) + ".mp3");
      const bool useVbr = (thread / 2 + i) % 2 == 1;
      const Bytes saved = run_.Save(own, useVbr ? vbr : cbr, useVbr ? vbrPcm : cbrPcm, 0);
      if (saved != (useVbr ? vbrAlone : cbrAlone))
        faults[thread].push_back("thread " + std::to_string(thread) + (odd ? " (own float settings)" : "") +
                                 ": " + (useVbr ? "VBR" : "CBR") + " save of " + std::to_string(saved.size()) +
                                 " bytes differs from the one alone");
      const std::string d = Differences(readAlone, run_.Decode(source, 0));
      if (!d.empty()) faults[thread].push_back("thread " + std::to_string(thread) + ": read differs:" + d);
    }
  }, kRoundLimit);
  if (result == zebtest::ThreadsResult::kHung) zebtest::EndHungRun("float settings");
  ASSERT_EQ(result, zebtest::ThreadsResult::kAllDone);
  for (const auto& f : faults)
    for (const std::string& line : f) ADD_FAILURE() << line;
}

}  // namespace
