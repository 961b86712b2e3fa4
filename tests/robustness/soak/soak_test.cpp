// Mutation soak through the built module: a few good files made here are
// damaged in thousands of ways (fixed seed, bounded time) and each result goes
// through the host's whole reading order. A crash or a hang ends the process
// with the case number and the file kept; every other fault fails the test
// with the case, its mutations and what the module answered. Handles and heap
// must not grow over the run.
//
// Environment: ZEB_SOAK_SECONDS (time budget), ZEB_SOAK_CASES (most cases),
// ZEB_SOAK_FIRST (first case, to replay one), ZEB_SOAK_SEED.
#include <gtest/gtest.h>
#include <windows.h>
// psapi.h needs the types of windows.h
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/id3v2_edit.h"
#include "formats/vbri.h"
#include "formats/xing.h"
#include "tests/common/process_usage.h"
#include "tests/robustness/soak/hostile_files.h"

namespace {

using zebtest::HandleCount;
using zebtest::HeapBusyBytes;
using zebtest::PrivateBytes;

using robust::Bytes;

constexpr uint64_t kDefaultSeed = 0x5EED2026u;
constexpr int kDefaultCases = 20000;
constexpr DWORD kHangMilliseconds = 20000;     // one file without progress this long is a hang
constexpr DWORD kSlowFileMilliseconds = 10000;  // a single file may not take longer, even on a loaded machine
constexpr int kSettingsResetEvery = 64;        // keeps the store far from full, so opens stay fast
constexpr int kWarmUpCases = 64;
constexpr int kUpdateEvery = 8;  // cases that also get a tag-only update
constexpr int64_t kHeapGrowthMax = 1 << 20;
constexpr int64_t kPrivateGrowthMax = 16 << 20;
constexpr DWORD kHandleGrowthMax = 4;

// splitmix64: the same numbers on every platform and compiler.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 0) : fallback;
}

struct Seed {
  std::string name;
  Bytes bytes;
  bool vbri;
  bool xing;
  bool external = false;  // from the seed folder: its headers are not ours to check
};

size_t Find(const Bytes& b, const char* tag, size_t limit);

// Files other encoders made (ZEB_SOAK_SEED_DIR, *.mp3), as further seeds: the
// script test fills such a folder with Debian's lame, ffmpeg and sox.
void AddSeedsFromFolder(std::vector<Seed>* seeds) {
  const char* dir = std::getenv("ZEB_SOAK_SEED_DIR");
  if (dir == nullptr || *dir == '\0') return;
  std::string folder = dir;
  if (folder[0] == '/') folder = "Z:" + folder;
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((folder + "\\*.mp3").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    Seed seed{found.cFileName, enginetest::ReadFile(folder + "\\" + found.cFileName), false, false, true};
    seed.vbri = Find(seed.bytes, "VBRI", 1 << 20) != SIZE_MAX;
    seed.xing = Find(seed.bytes, "Xing", 1 << 20) != SIZE_MAX || Find(seed.bytes, "Info", 1 << 20) != SIZE_MAX;
    seeds->push_back(seed);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

const std::vector<Seed>& Seeds() {
  static const std::vector<Seed> seeds = [] {
    using robust::EncodeStream;
    std::vector<Seed> s;
    const Bytes v1 = robust::TagBlock("Soak title", "Soak artist", 7, 17);
    const Bytes cbr44 = EncodeStream({44100, 2, 128000, 0, 600});
    s.push_back({"cbr-44k-stereo-id3v1", robust::Concat({&cbr44, &v1}), false, false});
    s.push_back({"cbr-22k-mono", EncodeStream({22050, 1, 32000, 0, 600}), false, false});
    s.push_back({"cbr-8k-mono", EncodeStream({8000, 1, 8000, 0, 700}), false, false});
    s.push_back({"vbri-44k-stereo", EncodeStream({44100, 2, 128000, 50, 600}), true, false});
    const Bytes vbri24 = EncodeStream({24000, 2, 64000, 80, 600});
    s.push_back({"vbri-24k-stereo-id3v1", robust::Concat({&vbri24, &v1}), true, false});
    const Bytes id3 = robust::Id3v2Tag(2048);
    const Bytes cbr48 = EncodeStream({48000, 2, 192000, 0, 500});
    s.push_back({"id3v2-cbr-48k-id3v1", robust::Concat({&id3, &cbr48, &v1}), false, false});
    // A tag of cover-art size in front of a VBRI file: the header must be found behind it.
    const Bytes art = robust::Id3v2Tag(65536, 4);
    const Bytes vbri44 = EncodeStream({44100, 2, 128000, 90, 400});
    s.push_back({"id3v2-64k-vbri-44k-stereo", robust::Concat({&art, &vbri44}), true, false});
    s.push_back({"xing-32k-mono", robust::WithXingFrame(EncodeStream({32000, 1, 64000, 0, 600}), false, 576, 1000),
                 false, true});
    AddSeedsFromFolder(&s);
    return s;
  }();
  return seeds;
}

// The case in progress, for the crash and hang reports.
struct CaseState {
  volatile LONG progress = 0;
  volatile LONG index = -1;
  char description[512] = {};
  char path[MAX_PATH] = {};
};
CaseState g_case;

void ReportAndDie(const char* what, DWORD code) {
  char kept[MAX_PATH + 16];
  std::snprintf(kept, sizeof kept, "%s.kept", g_case.path);
  CopyFileA(g_case.path, kept, FALSE);
  std::fprintf(stderr, "\nSOAK %s at case %ld (%s); file kept as %s\n", what, static_cast<long>(g_case.index),
               g_case.description, kept);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), code);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  char what[64];
  std::snprintf(what, sizeof what, "CRASH (exception 0x%08lx)",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  ReportAndDie(what, 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI Watchdog(void* stopEvent) {
  LONG last = g_case.progress;
  DWORD quiet = 0;
  while (WaitForSingleObject(static_cast<HANDLE>(stopEvent), 1000) == WAIT_TIMEOUT) {
    const LONG now = g_case.progress;
    quiet = now == last ? quiet + 1000 : 0;
    last = now;
    if (quiet >= kHangMilliseconds) ReportAndDie("HANG", 4);
  }
  return 0;
}

// A handle the module left open on the file stops an exclusive open.
bool FileReleased(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  CloseHandle(f);
  return true;
}

// ---- mutations ----

// Field writes that stop at the end of a file cut short by an earlier mutation.
void PutBE16(Bytes& b, size_t at, uint16_t v) {
  if (at + 2 <= b.size()) WriteBE16(&b[at], v);
}

void PutBE32(Bytes& b, size_t at, uint32_t v) {
  if (at + 4 <= b.size()) WriteBE32(&b[at], v);
}

size_t Find(const Bytes& b, const char* tag, size_t limit) {
  const size_t n = std::min(limit, b.size());
  for (size_t i = 0; i + 4 <= n; ++i)
    if (std::memcmp(&b[i], tag, 4) == 0) return i;
  return SIZE_MAX;
}

uint32_t Extreme32(Rng& rng) {
  static const uint32_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000000, 0x00FFFFFF};
  return rng.Chance(75) ? values[rng.Below(sizeof values / sizeof values[0])] : static_cast<uint32_t>(rng.Next());
}

uint16_t Extreme16(Rng& rng) {
  static const uint16_t values[] = {0, 1, 2, 3, 4, 5, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 0x0100};
  return rng.Chance(75) ? values[rng.Below(sizeof values / sizeof values[0])] : static_cast<uint16_t>(rng.Next());
}

// Where damage lands: mostly near the start, where the open looks hardest.
size_t Spot(Rng& rng, const Bytes& b) {
  if (b.empty()) return 0;
  if (rng.Chance(50)) return rng.Below(static_cast<uint32_t>(std::min<size_t>(b.size(), 4096)));
  return rng.Below(static_cast<uint32_t>(b.size()));
}

size_t StretchLength(Rng& rng) {
  static const uint32_t lengths[] = {1, 4, 16, 200, 1000, 4096, 20000};
  return 1 + rng.Below(lengths[rng.Below(7)]);
}

std::string BitFlips(Rng& rng, Bytes& b) {
  const uint32_t n = 1 + rng.Below(rng.Chance(50) ? 4 : 64);
  for (uint32_t i = 0; i < n && !b.empty(); ++i) b[Spot(rng, b)] ^= static_cast<uint8_t>(1u << rng.Below(8));
  return "flip" + std::to_string(n);
}

std::string Truncate(Rng& rng, Bytes& b) {
  const size_t to = rng.Chance(30) ? rng.Below(static_cast<uint32_t>(std::min<size_t>(b.size(), 700)))
                                   : rng.Below(static_cast<uint32_t>(b.size() + 1));
  b.resize(to);
  return "cut" + std::to_string(to);
}

std::string Fill(Rng& rng, Bytes& b, bool zeros) {
  const size_t at = Spot(rng, b), n = std::min(StretchLength(rng), b.size() - std::min(at, b.size()));
  for (size_t i = 0; i < n; ++i) b[at + i] = zeros ? 0 : static_cast<uint8_t>(rng.Next());
  return (zeros ? "zero" : "noise") + std::to_string(at) + "+" + std::to_string(n);
}

std::string DuplicateChunk(Rng& rng, Bytes& b) {
  if (b.empty()) return "dup-none";
  const size_t from = Spot(rng, b), n = std::min(StretchLength(rng), b.size() - from), to = Spot(rng, b);
  Bytes chunk(b.begin() + from, b.begin() + from + n);
  b.insert(b.begin() + std::min(to, b.size()), chunk.begin(), chunk.end());
  return "dup" + std::to_string(from) + "+" + std::to_string(n) + "@" + std::to_string(to);
}

std::string RemoveChunk(Rng& rng, Bytes& b) {
  if (b.empty()) return "del-none";
  const size_t at = Spot(rng, b), n = std::min(StretchLength(rng), b.size() - at);
  b.erase(b.begin() + at, b.begin() + at + n);
  return "del" + std::to_string(at) + "+" + std::to_string(n);
}

// ID3v2 headers in front of (or over) the audio that lie about their size or shape.
std::string HostileId3v2(Rng& rng, Bytes& b) {
  Bytes header = robust::Id3v2Tag(0);
  const uint32_t kind = rng.Below(7);
  std::string what = "id3v2-";
  switch (kind) {
    case 0:  // size far beyond the file
      robust::PutSyncsafe(&header[6], 0x0FFFFFFF - rng.Below(16));
      what += "giant";
      break;
    case 1:  // size just past the end, or just short of the first frame
      robust::PutSyncsafe(&header[6], static_cast<uint32_t>(b.size()) + rng.Below(3) - 1);
      what += "edge";
      break;
    case 2:  // size bytes with their top bit set
      for (int i = 6; i < 10; ++i) header[i] = static_cast<uint8_t>(rng.Next() | 0x80);
      what += "not-syncsafe";
      break;
    case 3:  // version 0xFF, or the footer flag without a footer
      header[3] = rng.Chance(50) ? 0xFF : 4;
      header[5] = rng.Chance(50) ? 0x10 : static_cast<uint8_t>(rng.Next());
      robust::PutSyncsafe(&header[6], rng.Below(64));
      what += "flags";
      break;
    case 4: {  // many small tags in a row
      const uint32_t n = 2 + rng.Below(200);
      Bytes many;
      for (uint32_t i = 0; i < n; ++i) {
        Bytes t = robust::Id3v2Tag(rng.Below(24), static_cast<uint8_t>(2 + rng.Below(3)));
        many.insert(many.end(), t.begin(), t.end());
      }
      b.insert(b.begin(), many.begin(), many.end());
      return what + "many" + std::to_string(n);
    }
    case 5: {  // a real tag whose size is then damaged in place
      Bytes t = robust::Id3v2Tag(100 + rng.Below(30000));
      t[6 + rng.Below(4)] = static_cast<uint8_t>(rng.Next() & 0x7F);
      b.insert(b.begin(), t.begin(), t.end());
      return what + "resized";
    }
    default:  // a header cut short at the very end of the file
      b.resize(std::min<size_t>(b.size(), rng.Below(64)));
      header.resize(3 + rng.Below(7));
      b.insert(b.end(), header.begin(), header.end());
      return what + "short";
  }
  b.insert(b.begin(), header.begin(), header.end());
  return what;
}

std::string XingExtremes(Rng& rng, Bytes& b) {
  size_t x = Find(b, "Xing", 1 << 16);
  if (x == SIZE_MAX) x = Find(b, "Info", 1 << 16);
  if (x == SIZE_MAX) return "xing-none";
  if (rng.Chance(30)) std::memcpy(&b[x], rng.Chance(50) ? "Info" : "Xing", 4);
  if (rng.Chance(40)) PutBE32(b, x + robust::kXingFlagsAt, rng.Chance(50) ? Extreme32(rng) : rng.Below(16));
  if (rng.Chance(70)) PutBE32(b, x + robust::kXingFramesAt, Extreme32(rng));
  if (rng.Chance(70)) PutBE32(b, x + robust::kXingBytesAt, Extreme32(rng));
  if (rng.Chance(30))
    for (size_t i = 0; i < 100 && x + robust::kXingTocAt + i < b.size(); ++i)
      b[x + robust::kXingTocAt + i] = static_cast<uint8_t>(rng.Next());
  if (rng.Chance(50)) PutBE16(b, x + robust::kLameDelayAt, Extreme16(rng));
  if (rng.Chance(50) && x + robust::kLameDelayAt + 2 < b.size())
    b[x + robust::kLameDelayAt + 2] = static_cast<uint8_t>(rng.Next());
  return "xing";
}

// VBRI fields, counted from the tag: version, delay, quality, bytes, frames,
// entry count, scale, entry size, frames per entry, then the table.
std::string VbriExtremes(Rng& rng, Bytes& b) {
  const size_t v = Find(b, "VBRI", 1 << 16);
  if (v == SIZE_MAX) return "vbri-none";
  if (rng.Chance(30)) PutBE16(b, v + 4, Extreme16(rng));
  if (rng.Chance(60)) PutBE16(b, v + 6, Extreme16(rng));
  if (rng.Chance(60)) PutBE16(b, v + 8, Extreme16(rng));
  if (rng.Chance(50)) PutBE32(b, v + 10, Extreme32(rng));
  if (rng.Chance(70)) PutBE32(b, v + 14, Extreme32(rng));
  if (rng.Chance(40)) PutBE16(b, v + 18, Extreme16(rng));
  if (rng.Chance(40)) PutBE16(b, v + 20, Extreme16(rng));
  if (rng.Chance(40)) PutBE16(b, v + 22, Extreme16(rng));
  if (rng.Chance(40)) PutBE16(b, v + 24, Extreme16(rng));
  if (rng.Chance(20)) b.resize(std::min(b.size(), v + rng.Below(80)));
  return "vbri";
}

// Frame headers rewritten from some frame on: another version, rate, bitrate
// (free format and the reserved index included) or channel mode midway.
std::string HeaderChanges(Rng& rng, Bytes& b) {
  std::vector<size_t> frames = zebtest::WalkFrames(b).offsets;
  // Behind an ID3v2 tag the frames start later: the first sync that chains.
  for (size_t i = 0; i + 1 < std::min<size_t>(b.size(), 1 << 16) && frames.size() < 2; ++i)
    if (b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0) frames = zebtest::WalkFrames(b, i).offsets;
  if (frames.empty()) return "hdr-none";
  const size_t from = rng.Below(static_cast<uint32_t>(frames.size()));
  const uint32_t field = rng.Below(4);
  const uint8_t value = static_cast<uint8_t>(rng.Next());
  const bool all = rng.Chance(60);
  for (size_t i = from; i < frames.size(); ++i) {
    uint8_t* h = &b[frames[i]];
    switch (field) {
      case 0: h[1] = static_cast<uint8_t>((h[1] & ~0x18) | ((value & 3) << 3)); break;  // version
      case 1: h[2] = static_cast<uint8_t>((h[2] & ~0x0C) | ((value & 3) << 2)); break;  // rate
      case 2: h[2] = static_cast<uint8_t>((h[2] & 0x0F) | (value & 0xF0)); break;       // bitrate
      default: h[3] = static_cast<uint8_t>((h[3] & 0x0F) | (value & 0xF0)); break;      // mode
    }
    if (!all) break;
  }
  return "hdr" + std::to_string(field) + "@" + std::to_string(from) + (all ? "+" : "");
}

std::string HostileTagBlock(Rng& rng, Bytes& b) {
  if (rng.Chance(30)) b.resize(std::min<size_t>(b.size(), 125 + rng.Below(8)));
  if (b.size() < 3) b.resize(3);
  const size_t at = b.size() >= 128 && rng.Chance(70) ? b.size() - 128 : rng.Below(static_cast<uint32_t>(b.size() - 2));
  std::memcpy(&b[at], "TAG", 3);
  for (size_t i = at + 3; i < b.size() && i < at + 128; ++i)
    if (rng.Chance(40)) b[i] = static_cast<uint8_t>(rng.Chance(50) ? 0xFF : rng.Next());
  return "tag@" + std::to_string(at);
}

std::string Splice(Rng& rng, Bytes& b) {
  const Seed& other = Seeds()[rng.Below(static_cast<uint32_t>(Seeds().size()))];
  const size_t cut = rng.Below(static_cast<uint32_t>(b.size() + 1));
  b.resize(cut);
  b.insert(b.end(), other.bytes.begin(), other.bytes.end());
  return "splice-" + other.name;
}

std::string Mutate(Rng& rng, const Seed& seed, Bytes& b) {
  const uint32_t pick = rng.Below(100);
  if (seed.vbri && pick < 15) return VbriExtremes(rng, b);
  if (seed.xing && pick < 15) return XingExtremes(rng, b);
  if (pick < 30) return BitFlips(rng, b);
  if (pick < 38) return Truncate(rng, b);
  if (pick < 46) return Fill(rng, b, true);
  if (pick < 54) return Fill(rng, b, false);
  if (pick < 60) return DuplicateChunk(rng, b);
  if (pick < 66) return RemoveChunk(rng, b);
  if (pick < 78) return HostileId3v2(rng, b);
  if (pick < 88) return HeaderChanges(rng, b);
  if (pick < 94) return HostileTagBlock(rng, b);
  return Splice(rng, b);
}

size_t ReadBytesAt(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Bytes& b = *static_cast<const Bytes*>(context);
  if (offset >= b.size()) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, b.size() - offset));
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer);
  return n;
}

// Bytes of the ID3v2 tag the update may rewrite at the start of the file; 0
// for none it takes whole.
uint64_t EditableTagSize(const Bytes& file) {
  Id3v2Tag tag;
  Bytes copy = file;
  return ParseId3v2Tag(Id3v2Source{&copy, ReadBytesAt}, &tag) == ParseResult::Ok ? tag.size : 0;
}

// The tag-only update over a damaged file: the audio between an ID3v2 tag
// it may rewrite and the tag block stays byte for byte, and the new tag
// block ends the file.
void CheckTagUpdate(const zebtest::FilterExports& api, const Bytes& original, const std::string& path,
                    std::vector<std::string>* problems) {
  if (!robust::WriteBytes(path, original)) return;
  HGLOBAL h = api.openUpdate(path.c_str());
  if (h == nullptr) {
    problems->push_back("update refused a writable file");
    return;
  }
  const char artist[] = "Soak update";
  api.writeSpecial(h, "INFO", "IART", artist, sizeof artist);
  api.closeOutput(h);
  const Bytes after = enginetest::ReadFile(path);
  const bool replaces = original.size() > kTagBlockSize &&
                        std::memcmp(&original[original.size() - kTagBlockSize], "TAG", 3) == 0;
  const size_t audio = replaces ? original.size() - kTagBlockSize : original.size();
  const uint64_t oldTag = std::min<uint64_t>(EditableTagSize(original), audio);
  const uint64_t newTag = oldTag == 0 ? 0 : EditableTagSize(after);
  TagFields fields{};
  if (oldTag != 0 && newTag == 0)
    problems->push_back("update left an ID3v2 tag it cannot read whole");
  else if (after.size() != audio - oldTag + newTag + kTagBlockSize)
    problems->push_back("update left " + std::to_string(after.size()) + " bytes of " + std::to_string(original.size()));
  else if (!std::equal(original.begin() + static_cast<std::ptrdiff_t>(oldTag), original.begin() + audio,
                       after.begin() + static_cast<std::ptrdiff_t>(newTag)))
    problems->push_back("update changed the audio");
  else if (ReadTagBlock(&after[after.size() - kTagBlockSize], kTagBlockSize, &fields) != ParseResult::Ok ||
           std::strcmp(fields.artist, artist) != 0)
    problems->push_back("update wrote no readable tag block");
}

// Block sizes a host may propose and counts it may ask for, odd ones included:
// a count that splits a sample must still add up to whole samples.
robust::ReadingLimits HostLimits(Rng& rng, size_t fileBytes) {
  static const int32_t proposed[] = {16384, 0, 100, 50003, 131071, 200000, -5};
  static const int32_t counts[] = {0, 0, 0, 1001, 4097, 131079, 300000};
  robust::ReadingLimits limits{fileBytes};
  limits.proposedBlock = proposed[rng.Below(sizeof proposed / sizeof proposed[0])];
  limits.readCount = counts[rng.Below(sizeof counts / sizeof counts[0])];
  return limits;
}

// ---- the tests ----

class Soak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    iniDir_ = new std::string(zebtest::ScratchPath("soak-ini"));
    CreateDirectoryA(iniDir_->c_str(), nullptr);
    api_ = new zebtest::FilterExports(zebtest::LoadFilterExports(*iniDir_));
  }
  static void TearDownTestSuite() {
    if (api_->module != nullptr) FreeLibrary(api_->module);
    delete api_;
    delete iniDir_;
  }
  static zebtest::FilterExports* api_;
  static std::string* iniDir_;
};
zebtest::FilterExports* Soak::api_ = nullptr;
std::string* Soak::iniDir_ = nullptr;

TEST_F(Soak, SeedsOpenAndDeliverTheirAudio) {
  ASSERT_NE(api_->module, nullptr) << "module " << std::getenv("ZEB_FILTER");
  for (const Seed& seed : Seeds()) {
    SCOPED_TRACE(seed.name);
    ASSERT_GT(seed.bytes.size(), 500u) << "the encoder made no seed";
    // The header mutations aim at fields the readers really take.
    if (seed.xing && !seed.external) {
      XingInfo xing{};
      ASSERT_EQ(ReadXingHeader(seed.bytes.data(), seed.bytes.size(), &xing), ParseResult::Ok);
      EXPECT_TRUE(xing.hasLame);
      EXPECT_EQ(xing.encoderDelay, 576);
      EXPECT_EQ(xing.padding, 1000);
      EXPECT_TRUE(XingCountsFit(xing, seed.bytes.size())) << "frames " << xing.frames << " bytes " << xing.bytes;
    }
    if (seed.vbri && !seed.external) {
      VbriInfo vbri{};
      const size_t at = Find(seed.bytes, "VBRI", SIZE_MAX) - kVbriTagOffset;
      ASSERT_EQ(ReadVbriHeader(seed.bytes.data() + at, seed.bytes.size() - at, &vbri), ParseResult::Ok);
    }
    const std::string path = zebtest::ScratchPath("seed-" + seed.name + ".mp3");
    ASSERT_TRUE(robust::WriteBytes(path, seed.bytes));
    robust::ReadingLimits limits{seed.bytes.size()};
    robust::ReadingReport r = robust::RunReadingOrder(*api_, path, limits);
    std::printf("seed %s, %zu bytes: %s\n", seed.name.c_str(), seed.bytes.size(), robust::Describe(r).c_str());
    EXPECT_EQ(r.understood, 1) << robust::Describe(r);
    EXPECT_TRUE(r.opened) << robust::Describe(r);
    EXPECT_TRUE(r.problems.empty()) << robust::Describe(r);
    EXPECT_GT(r.delivered, 0u) << robust::Describe(r);
    if (seed.vbri && !seed.external) {
      EXPECT_NE(r.optionsText.find("VBR("), std::string::npos) << robust::Describe(r);
    }
  }
}

TEST_F(Soak, MutatedFilesCannotHurt) {
  ASSERT_NE(api_->module, nullptr);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // The suite shares the machine; with few processors the soak takes less of it.
  const DWORD defaultSeconds = system.dwNumberOfProcessors >= 8 ? 60 : 25;
  const DWORD seconds = static_cast<DWORD>(EnvNumber("ZEB_SOAK_SECONDS", defaultSeconds));
  const int maxCases = static_cast<int>(EnvNumber("ZEB_SOAK_CASES", kDefaultCases));
  const int first = static_cast<int>(EnvNumber("ZEB_SOAK_FIRST", 0));
  const uint64_t seed = EnvNumber("ZEB_SOAK_SEED", kDefaultSeed);
  const std::string settingsFile = zebtest::SettingsFileIn(*iniDir_);

  const std::string updatePath = zebtest::ScratchPath("soak-update.mp3");
  std::snprintf(g_case.path, sizeof g_case.path, "%s", zebtest::ScratchPath("soak-case.mp3").c_str());
  SetUnhandledExceptionFilter(OnCrash);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, stop, 0, nullptr);

  const ULONGLONG start = GetTickCount64();
  int64_t heapBase = 0, privateBase = 0;
  DWORD handlesBase = 0;
  DWORD slowest = 0;
  int slowestCase = -1, cases = 0, opened = 0, understood = 0, failures = 0;
  uint64_t delivered = 0;
  for (int i = first; i < first + maxCases; ++i) {
    if (GetTickCount64() - start > seconds * 1000ull) break;
    Rng rng{seed ^ (static_cast<uint64_t>(i) * 0xD1B54A32D192ED03ull)};
    const Seed& s = Seeds()[rng.Below(static_cast<uint32_t>(Seeds().size()))];
    Bytes bytes = s.bytes;
    std::string description = s.name + ":";
    const uint32_t mutations = 1 + rng.Below(3);
    for (uint32_t m = 0; m < mutations; ++m) description += " " + Mutate(rng, s, bytes);

    g_case.index = i;
    std::snprintf(g_case.description, sizeof g_case.description, "%s", description.c_str());
    InterlockedIncrement(&g_case.progress);
    if ((i - first) % kSettingsResetEvery == 0) DeleteFileA(settingsFile.c_str());
    ASSERT_TRUE(robust::WriteBytes(g_case.path, bytes)) << g_case.path;

    const ULONGLONG t0 = GetTickCount64();
    robust::ReadingReport r = robust::RunReadingOrder(*api_, g_case.path, HostLimits(rng, bytes.size()));
    const DWORD took = static_cast<DWORD>(GetTickCount64() - t0);
    if (took > slowest) {
      slowest = took;
      slowestCase = i;
    }
    if (took > kSlowFileMilliseconds) r.problems.push_back("took " + std::to_string(took) + " ms");
    if (!FileReleased(g_case.path)) r.problems.push_back("the file is still open after the close");
    if (i % kUpdateEvery == 0) CheckTagUpdate(*api_, bytes, updatePath, &r.problems);
    ++cases;
    opened += r.opened ? 1 : 0;
    understood += r.understood == 1 ? 1 : 0;
    delivered += r.delivered;
    if (!r.problems.empty()) {
      ++failures;
      char kept[MAX_PATH];
      std::snprintf(kept, sizeof kept, "%s", zebtest::ScratchPath("soak-fail-" + std::to_string(i) + ".mp3").c_str());
      CopyFileA(g_case.path, kept, FALSE);
      if (failures <= 20)
        ADD_FAILURE() << "case " << i << " (" << description << "), " << bytes.size() << " bytes, kept as " << kept
                      << ": expected no problem, got " << robust::Describe(r);
    }
    if (i - first + 1 == kWarmUpCases) {
      heapBase = HeapBusyBytes();
      privateBase = PrivateBytes();
      handlesBase = HandleCount();
    }
  }
  SetEvent(stop);
  WaitForSingleObject(watchdog, 5000);
  CloseHandle(watchdog);
  CloseHandle(stop);
  SetUnhandledExceptionFilter(nullptr);

  const int64_t heapEnd = HeapBusyBytes();
  const int64_t privateEnd = PrivateBytes();
  const DWORD handlesEnd = HandleCount();
  std::printf("soak: seed 0x%llx, cases %d..%d (%d run) in %llu ms: %d probed as MP3, %d opened, %llu PCM bytes, "
              "%d with problems; slowest case %d took %lu ms; heap %lld -> %lld bytes, private %lld -> %lld bytes, handles %lu -> %lu\n",
              static_cast<unsigned long long>(seed), first, first + cases - 1, cases,
              static_cast<unsigned long long>(GetTickCount64() - start), understood, opened,
              static_cast<unsigned long long>(delivered), failures, slowestCase, static_cast<unsigned long>(slowest),
              static_cast<long long>(heapBase), static_cast<long long>(heapEnd),
              static_cast<long long>(privateBase), static_cast<long long>(privateEnd),
              static_cast<unsigned long>(handlesBase), static_cast<unsigned long>(handlesEnd));
  EXPECT_EQ(failures, 0);
  EXPECT_GT(cases, 100) << "too few cases in the time budget to mean anything";
  EXPECT_GT(opened, cases / 10) << "the mutations leave almost nothing that opens";
  if (cases > kWarmUpCases) {
    EXPECT_LE(heapEnd - heapBase, kHeapGrowthMax) << "heap grew from " << heapBase << " to " << heapEnd;
    EXPECT_LE(privateEnd - privateBase, kPrivateGrowthMax) << "private memory grew from " << privateBase << " to "
                                                           << privateEnd;
    if (handlesBase != 0) {
      EXPECT_LE(handlesEnd, handlesBase + kHandleGrowthMax) << "handles grew from " << handlesBase << " to "
                                                            << handlesEnd;
    }
  }
}

}  // namespace
