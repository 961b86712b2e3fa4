// Allocation failure along the tag-only update inside the built module, on
// files that begin with an ID3v2 tag: the module's imports of the C
// runtime's malloc, calloc and realloc refuse the N-th call of the open, the
// special data and the close, for N = 1, 2, ... while the update makes
// at least N calls. The module's operator new allocates through them, so the
// editor's frame lists and copy buffers fail too. Each time the file is as it
// was, fully updated, or updated in its tag block alone (the ID3v2 step's
// fallback), never anything else; no temporary is left beside it; every
// block the update took is given back; and the next update without a
// failure gives the normal result again.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/filter_loader.h"
#include "tests/formats/id3v2_bytes.h"
#include "tests/robustness/alloc/module_imports.h"

namespace {

using allocsweep::TheCounter;
using namespace id3v2test;

constexpr long kMostAllocations = 5000;  // far beyond the update; a loop that gets here never ends
constexpr size_t kTagBlockSize = 128;
constexpr char kTemporarySuffix[] = ".~zeb.tmp";

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The ID3v2 tag's size from its header, or 0.
uint64_t TagSize(const Bytes& file) {
  if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return 0;
  return 10 + ((uint64_t{file[6]} << 21) | (uint64_t{file[7]} << 14) | (uint64_t{file[8]} << 7) | file[9]);
}

Bytes Audio() {
  Bytes audio(6000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 29 + 3);
  audio[0] = 0xFF, audio[1] = 0xFB, audio[2] = 0x90, audio[3] = 0x64;
  return audio;
}

// A tagger's tag: the text fields the host is shown, a picture, a
// described comment and replay gain, which the update must keep.
Bytes TaggedFile(int major, size_t padding) {
  const Bytes frames = Cat({Frame(major, "TIT2", Latin1("Title")), Frame(major, "TPE1", Latin1("Artist")),
                            Frame(major, "TALB", Latin1("Album")), Frame(major, "TCON", Latin1("(17)")),
                            Frame(major, "APIC", Cat({Bytes{0}, Of("image/jpeg"), Bytes{0, 3, 0}, Bytes(3000, 0xD8)})),
                            Frame(major, "COMM", Comment("iTunNORM", " 0000044E")),
                            Frame(major, "TXXX", Cat({Bytes{0}, Of("replaygain_track_gain"), Bytes{0}, Of("-6 dB")}))});
  return Cat({Tag(major, frames, 0, padding), Audio()});
}

// The module's runtime allocations count towards the failure while one lives;
// the test's own bookkeeping between the calls never does.
struct ArmedCalls {
  explicit ArmedCalls(bool armed) { TheCounter().armed = armed; }
  ~ArmedCalls() { TheCounter().armed = false; }
};

struct UpdateCase {
  const char* name;
  Bytes before;
  bool inPlace;  // the normal update keeps the tag's size
};

struct Outcome {
  bool refused = false;  // the open or a chunk gave its failure value
  Bytes file;
  bool temporaryLeft = false;
};

class UpdateAllocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::string(zebtest::ScratchPath("update"));
    CreateDirectoryA(folder_->c_str(), nullptr);
    DeleteFileA(zebtest::SettingsFileIn(*folder_).c_str());
    exports_ = new zebtest::FilterExports(zebtest::LoadFilterExports(*folder_));
    if (exports_->module == nullptr) return;
    TheCounter().thread = GetCurrentThreadId();
    importsRedirected_ = allocsweep::CountModuleAllocations(exports_->module);
  }

  void SetUp() override {
    ASSERT_NE(exports_->module, nullptr) << "ZEB_FILTER does not load";
    ASSERT_TRUE(importsRedirected_) << "the module does not import the runtime's malloc, calloc, realloc and free";
  }

  // The host's update: the fields it was shown, the album changed to a
  // longer one, which the tag's padding holds or not.
  Outcome Update(const Bytes& before, bool armed) {
    const std::string path = *folder_ + "\\song.mp3";
    PutFile(path, before);
    Outcome outcome;
    HGLOBAL handle = nullptr;
    {
      ArmedCalls during(armed);
      handle = exports_->openUpdate(path.c_str());
    }
    if (handle == nullptr) {
      outcome.refused = true;
    } else {
      const char title[] = "\x01\0\0\0Title";
      const struct {
        const char* list;
        const char* id;
        const char* data;
        int32_t size;
      } chunks[] = {{"WAVE", "DISP", title, sizeof title},
                    {"INFO", "IART", "Artist", 7},
                    {"INFO", "INAM", "A much longer album name", 25},
                    {"INFO", "IGNR", "Rock", 5}};
      ArmedCalls during(armed);
      for (const auto& c : chunks)
        if (exports_->writeSpecial(handle, c.list, c.id, c.data, c.size) == 0) outcome.refused = true;
      exports_->closeOutput(handle);
    }
    outcome.file = FileBytes(path);
    outcome.temporaryLeft = Exists(path + kTemporarySuffix);
    DeleteFileA((path + kTemporarySuffix).c_str());
    return outcome;
  }

  static std::string* folder_;
  static zebtest::FilterExports* exports_;
  static bool importsRedirected_;
};

std::string* UpdateAllocationTest::folder_ = nullptr;
zebtest::FilterExports* UpdateAllocationTest::exports_ = nullptr;
bool UpdateAllocationTest::importsRedirected_ = false;

TEST_F(UpdateAllocationTest, EveryAllocationOfTheUpdateFailsCleanly) {
  const UpdateCase cases[] = {
      {"ID3v2.3 tag rewritten in its padding", TaggedFile(3, 512), true},
      {"ID3v2.4 tag without padding, written anew beside the file", TaggedFile(4, 0), false},
  };
  // The runtime makes a thread's exception state at its first exception and
  // keeps it for the thread's life: a sweep untracked makes it.
  for (long n = 1; n <= kMostAllocations; ++n) {
    TheCounter().failAt = n;
    TheCounter().seen = 0;
    TheCounter().refused = false;
    Update(cases[1].before, true);
    if (!TheCounter().refused) break;
  }
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome normal = Update(c.before, false);
    ASSERT_FALSE(normal.refused);
    ASSERT_FALSE(normal.temporaryLeft);
    ASSERT_EQ(normal.file.size() > c.before.size() + kTagBlockSize, !c.inPlace) << "the case takes the wrong path";
    ASSERT_EQ(TagSize(normal.file) == TagSize(c.before), c.inPlace);
    // The ID3v2 step's fallback: the old tag and audio, then the new tag block.
    Bytes blockOnly = c.before;
    blockOnly.insert(blockOnly.end(), normal.file.end() - kTagBlockSize, normal.file.end());
    long n = 1;
    for (; n <= kMostAllocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      TheCounter().Start(n);
      const Outcome outcome = Update(c.before, true);
      TheCounter().tracking = false;
      const bool reached = TheCounter().refused;
      EXPECT_TRUE(TheCounter().live.empty()) << TheCounter().live.size() << " blocks left behind";
      EXPECT_FALSE(outcome.temporaryLeft) << "a temporary left beside the file";
      if (!reached) {
        EXPECT_FALSE(outcome.refused);
        EXPECT_TRUE(outcome.file == normal.file) << "no allocation failed, yet the result differs";
        break;
      }
      if (outcome.refused) {
        EXPECT_TRUE(outcome.file == c.before) << "a refused update changed the file";
      } else {
        EXPECT_TRUE(outcome.file == c.before || outcome.file == blockOnly || outcome.file == normal.file)
            << "the file is damaged: " << outcome.file.size() << " bytes, as it was " << c.before.size()
            << ", updated " << normal.file.size();
      }
      EXPECT_TRUE(Update(c.before, false).file == normal.file) << "the next update without a failure differs";
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LE(n, kMostAllocations);
    EXPECT_GT(n, 1) << "the update allocated nothing: the sweep proves nothing";
  }
}

}  // namespace
