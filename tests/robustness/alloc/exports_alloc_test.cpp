// Allocation failure along every host path, on the filter's own code linked
// into this program: the N-th block, scratch buffer or operator new of the
// path's call fails, for N = 1, 2, ... until the call no longer reaches an
// N-th. Each time the call gives its failure value or its whole normal
// result, leaves nothing allocated, shows no message box, and the same calls
// without a failure then give the normal result again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "filter/memory_blocks.h"
#include "filter/module.h"
#include "formats/tagblock.h"
#include "settings/config.h"
#include "settings/store.h"
#include "tests/common/filter_loader.h"
#include "tests/common/test_signal.h"
#include "tests/export/dialog_answerer.h"
#include "tests/import/mp3_fixtures.h"

namespace {

// Every allocation of the test's main thread is counted; once armed, the
// failAt-th of them is refused. Other threads (the message-box answerer)
// allocate untouched.
struct AllocationCounter {
  // Taken while the program's statics are initialised, which happens on the thread that later runs
  // main and the tests. Until then the field is 0, no thread's id, so earlier allocations go
  // uncounted.
  DWORD thread = GetCurrentThreadId();
  bool armed = false;
  // Counted from 1. As seen is raised before the comparison, 0 refuses nothing.
  long failAt = 0;
  // Moves only while armed, so the test's own allocations between exports don't shift the
  // numbering from one run to the next.
  long seen = 0;
  // Says that the N-th allocation was reached, whatever the export then returned; Trace::refused
  // says what the host was told.
  bool refused = false;
  long live = 0;  // blocks, scratch buffers and counted objects not yet freed

  bool Counts() const { return GetCurrentThreadId() == thread; }
  // True when this allocation is the one to refuse.
  bool Refuse() {
    // This check must come before the increment: an unarmed call or one from another thread must
    // not use up a number.
    if (!armed || !Counts()) return false;
    // Equality refuses just one allocation per run. With failAt 3, calls 1 and 2 pass, the third
    // is refused, and the fourth passes again because seen is then 4.
    if (++seen != failAt) return false;
    refused = true;
    return true;
  }
};

AllocationCounter counter;

// A refusal returns before the system is asked, so live rises only for memory that really needs
// freeing.
HGLOBAL CountedBlock(UINT flags, SIZE_T size) {
  if (counter.Refuse()) return nullptr;
  HGLOBAL block = GlobalAlloc(flags, size);
  if (block != nullptr) ++counter.live;
  return block;
}
// The count drops without a check, so only a non-null block from CountedBlock may come here.
void FreeCountedBlock(HGLOBAL block) {
  --counter.live;
  GlobalFree(block);
}
// Scratch memory is handed out zero-filled. It comes from the process heap rather than
// GlobalAlloc, so it needs its own matching free.
void* CountedScratch(SIZE_T size) {
  if (counter.Refuse()) return nullptr;
  void* scratch = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (scratch != nullptr) ++counter.live;
  return scratch;
}
void FreeCountedScratch(void* scratch) {
  --counter.live;
  HeapFree(GetProcessHeap(), 0, scratch);
}
const BlockAllocator kCountedAllocator = {CountedBlock, FreeCountedBlock, CountedScratch, FreeCountedScratch};

// operator new of the whole program, so that the filter's objects fail too.
// A header says whether the object was counted, for the delete on any thread.
constexpr size_t kHeader = 8;

// Throws as a real shortage would, before anything is taken. The caller gets the address 8 bytes
// into the malloc block, which keeps it a multiple of 8.
void* CountedNew(size_t size) {
  if (counter.Refuse()) throw std::bad_alloc();
  auto* bytes = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (bytes == nullptr) throw std::bad_alloc();
  // Depends on the thread alone, not on armed: the strings and vectors the test makes on its main
  // thread are in live too. That is why the sweep compares live with an earlier value and not with
  // 0.
  const bool counted = counter.Counts();
  bytes[0] = counted ? 1 : 0;
  if (counted) ++counter.live;
  return bytes + kHeader;
}

// Goes by the header and not by the current thread, so an object made on the main thread and
// deleted on another still lowers live. Null has no header and must be turned away first.
void CountedDelete(void* object) {
  if (object == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(object) - kHeader;
  if (bytes[0] == 1) --counter.live;
  std::free(bytes);
}

}  // namespace

// All these forms must be replaced together. A pointer from CountedNew lies 8 bytes past its
// malloc block, so a delete that skipped CountedDelete would free the wrong address.
void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void operator delete(void* object) noexcept { CountedDelete(object); }
void operator delete[](void* object) noexcept { CountedDelete(object); }
// The size is ignored, since the header and free know all that is needed.
void operator delete(void* object, size_t) noexcept { CountedDelete(object); }
void operator delete[](void* object, size_t) noexcept { CountedDelete(object); }

namespace {

constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr int32_t kReadBlock = 4096;
constexpr size_t kSaveBlock = 16384;
constexpr long kMostAllocations = 5000;  // far beyond any path; a loop that gets here never ends

enum class Flow { Probe, Read, SaveCbr, SaveVbr, Update, Suggest };
// The step of a flow whose calls run with the failure armed.
enum class Step { None, Open, Query, Chunks, Data, Close };

struct PathCase {
  const char* name;
  Flow flow;
  Step armed;
  bool returnsNothing;  // a void export: its failure shows only in what the host gets
};

// A row must name a step that its flow really runs. With any other, nothing would be armed, the
// sweep would end at N = 1 and the row would pass without testing anything.
const PathCase kPaths[] = {
    {"probe", Flow::Probe, Step::Open, false},
    {"input open", Flow::Read, Step::Open, false},
    {"input length, options and options string", Flow::Read, Step::Query, false},
    {"input special data", Flow::Read, Step::Chunks, false},
    {"input read", Flow::Read, Step::Data, false},
    {"input close", Flow::Read, Step::Close, true},
    {"output open CBR", Flow::SaveCbr, Step::Open, false},
    {"output special data CBR", Flow::SaveCbr, Step::Chunks, false},
    {"output write CBR", Flow::SaveCbr, Step::Data, false},
    {"output close CBR", Flow::SaveCbr, Step::Close, true},
    {"output open VBR", Flow::SaveVbr, Step::Open, false},
    {"output write VBR", Flow::SaveVbr, Step::Data, false},
    {"output close VBR", Flow::SaveVbr, Step::Close, true},
    {"update open", Flow::Update, Step::Open, false},
    {"update special data", Flow::Update, Step::Chunks, false},
    {"update close", Flow::Update, Step::Close, true},
    {"suggested sample type", Flow::Suggest, Step::Query, true},
};

// Everything the host got from one run of a flow.
struct Trace {
  bool refused = false;  // the armed step gave its failure value
  // Compared element by element, so the number and order of the entries count as well as their
  // text.
  std::vector<std::string> got;
};

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class AllocationFailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before RegisterSettings below, so that the keys are stored in the scratch settings
    // file and not elsewhere.
    SetSettingsFilePath(zebtest::ScratchPath("dovadu3.ini").c_str());
    source_ = new std::string(zebtest::ScratchPath("source.mp3"));
    std::vector<uint8_t> mp3 = fixtures::Cbr(kRate, kChannels, 128, 1500);
    TagFields tag{};
    // Copies the 8 letters without a terminator; the rest of the field is already zero from the
    // initialiser.
    std::memcpy(tag.title, "Boundary", 8);
    std::memcpy(tag.artist, "Seam", 4);
    tag.genre = 17;
    tag.track = 3;
    uint8_t block[kTagBlockSize];
    WriteTagBlock(tag, block);
    // The tag block follows the audio as the last bytes of the file, which gives the reading flow
    // tag fields to report and the update flow something to change.
    mp3.insert(mp3.end(), block, block + kTagBlockSize);
    PutFile(*source_, mp3);

    EncoderSettings cbr = DefaultConfiguration(kRate, kChannels);
    cbrKey_ = RegisterSettings(cbr);
    EncoderSettings vbr = cbr;
    vbr.vbr = 1;
    vbr.vbrQuality = 60;
    NormaliseVbr(&vbr);
    vbrKey_ = RegisterSettings(vbr);
    pcm_ = new std::vector<uint8_t>(zebtest::TestPcm(kRate, kChannels, 16, kRate));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete pcm_;
  }
  void SetUp() override {
    // A key that failed to register would make the save flows meaningless, so the test body is
    // skipped then.
    ASSERT_GT(cbrKey_, 0);
    ASSERT_GT(vbrKey_, 0);
    // Installed after the suite's set-up and taken out in TearDown, so the table serves only while
    // a test runs.
    SetBlockAllocator(&kCountedAllocator);
  }
  void TearDown() override { SetBlockAllocator(nullptr); }

  // Runs a step's calls; within them, each export called through Call runs
  // armed when this is the armed step. The test's own bookkeeping never does.
  template <typename Calls>
  void Run(Step step, Step armed, Calls calls) {
    inArmedStep_ = step == armed;
    calls();
    inArmedStep_ = false;
  }

  template <typename Export>
  auto Call(Export call) {
    // Armed for the export alone. The to_string and push_back calls around it use the same
    // operator new and would otherwise be refused in the filter's place.
    counter.armed = inArmedStep_;
    auto result = call();
    counter.armed = false;
    return result;
  }
  template <typename Export>
  void Do(Export call) {
    // The twin of Call for void exports, whose result can't be held in a variable.
    counter.armed = inArmedStep_;
    call();
    counter.armed = false;
  }

  Trace RunFlow(Flow flow, Step armed) {
    switch (flow) {
      case Flow::Probe: return Probe(armed);
      case Flow::Read: return Read(armed);
      case Flow::SaveCbr: return Save(cbrKey_, armed);
      case Flow::SaveVbr: return Save(vbrKey_, armed);
      case Flow::Update: return Update(armed);
      case Flow::Suggest: return Suggest(armed);
    }
    return {};
  }

  Trace Probe(Step armed) {
    Trace trace;
    int32_t understood = 0;
    Run(Step::Open, armed, [&] { understood = Call([&] { return FilterUnderstandsFormat(source_->c_str()); }); });
    // 0 is the failure value, so the unarmed run must give something else or the sweep stops at
    // its first assertion.
    trace.refused = understood == 0;
    trace.got.push_back(std::to_string(understood));
    return trace;
  }

  Trace Read(Step armed) {
    Trace trace;
    int32_t rate = 0;
    int16_t bits = 0;
    int16_t channels = 0;
    int32_t blockSize = kReadBlock;
    HGLOBAL handle = nullptr;
    Run(Step::Open, armed, [&] { handle = Call([&] { return OpenFilterInput(source_->c_str(), &rate, &bits, &channels, 0, &blockSize); }); });
    // Without a handle there is nothing to query or close, so the flow ends here with an empty
    // got.
    if (handle == nullptr) {
      trace.refused = true;
      return trace;
    }
    trace.got.push_back(std::to_string(rate) + "/" + std::to_string(bits) + "/" + std::to_string(channels));
    Run(Step::Query, armed, [&] {
      char text[256] = {};
      const int32_t length = Call([&] { return FilterGetFileSize(handle); });
      const int32_t options = Call([&] { return FilterOptions(handle); });
      const int32_t key = Call([&] { return FilterOptionsString(handle, text); });
      // The three calls all run even if the first fails, so the handle is also used after a
      // refusal.
      trace.refused = length == 0 || options == 0 || key == 0;
      trace.got.push_back(std::to_string(length) + " " + std::to_string(options) + " " + std::to_string(key) + " " +
                          text);
    });
    Run(Step::Chunks, armed, [&] {
      SpecialDataRecord record{};
      char data[kSpecialDataMax] = {};
      record.data = data;
      // A return of 0 ends the list and can't be told from a failure. A chunk lost to a refused
      // allocation therefore leaves refused false and got shorter than normal, which the sweep
      // reports.
      for (int32_t more = Call([&] { return FilterGetFirstSpecialData(handle, &record); }); more != 0;
           more = Call([&] { return FilterGetNextSpecialData(handle, &record); }))
        trace.got.push_back(std::string(record.chunkId) + "=" + std::string(data, record.dataSize));
    });
    Run(Step::Data, armed, [&] {
      std::vector<uint8_t> pcm;
      std::vector<uint8_t> buffer(kReadBlock);
      // Only the bytes reported are appended, as a short last block leaves older data in the rest
      // of the buffer. A failed read also ends the loop and shows as missing sound.
      for (int32_t got; (got = Call([&] { return ReadFilterInput(handle, buffer.data(), kReadBlock); })) > 0;)
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
      trace.got.push_back(Text(pcm));
    });
    // Reached whatever the earlier steps gave, since an open handle left behind would upset the
    // live count.
    Run(Step::Close, armed, [&] { Do([&] { CloseFilterInput(handle); }); });
    return trace;
  }

  // The file saved.mp3 is the last run's: a save that fails leaves it as it
  // was, and nothing beside it.
  Trace Save(int32_t key, Step armed) {
    Trace trace;
    const std::string path = zebtest::ScratchPath("saved.mp3");
    const std::vector<uint8_t> before = FileBytes(path);
    int32_t blockSize = 0;
    HGLOBAL handle = nullptr;
    Run(Step::Open, armed, [&] {
      handle = Call([&] {
        return OpenFilterOutput(path.c_str(), kRate, 16, kChannels, static_cast<int32_t>(pcm_->size()), &blockSize,
                                key);
      });
    });
    if (handle == nullptr) {
      trace.refused = true;
      EXPECT_EQ(FileBytes(path), before) << "a refused open changed the file";
      EXPECT_EQ(GetFileAttributesA((path + ".~zeb.tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "a temporary left";
      return trace;
    }
    Run(Step::Chunks, armed, [&] {
      const char artist[] = "Seam";
      const char genre[] = "Jazz";
      if (Call([&] { return FilterWriteSpecialData(handle, "INFO", "IART", artist, sizeof artist); }) == 0 ||
          Call([&] { return FilterWriteSpecialData(handle, "INFO", "IGNR", genre, sizeof genre); }) == 0)
        trace.refused = true;
    });
    Run(Step::Data, armed, [&] {
      for (size_t at = 0; at < pcm_->size(); at += kSaveBlock) {
        const int32_t length = static_cast<int32_t>(std::min(kSaveBlock, pcm_->size() - at));
        if (Call([&] { return WriteFilterOutput(handle, pcm_->data() + at, length); }) != length)
          trace.refused = true;
      }
    });
    Run(Step::Close, armed, [&] { Do([&] { CloseFilterOutput(handle); }); });
    trace.got.push_back(std::to_string(blockSize));
    trace.got.push_back(Text(FileBytes(path)));
    return trace;
  }

  Trace Update(Step armed) {
    Trace trace;
    const std::string path = zebtest::ScratchPath("updated.mp3");
    // A fresh copy for every run; otherwise the album written by one run would be the starting
    // point of the next.
    PutFile(path, FileBytes(*source_));
    HGLOBAL handle = nullptr;
    Run(Step::Open, armed, [&] { handle = Call([&] { return OpenFilterUpdate(path.c_str()); }); });
    if (handle == nullptr) {
      trace.refused = true;
      return trace;
    }
    Run(Step::Chunks, armed, [&] {
      const char album[] = "Seams";
      if (Call([&] { return FilterWriteSpecialData(handle, "INFO", "INAM", album, sizeof album); }) == 0)
        trace.refused = true;
    });
    Run(Step::Close, armed, [&] { Do([&] { CloseFilterOutput(handle); }); });
    trace.got.push_back(Text(FileBytes(path)));
    return trace;
  }

  // Rate, bits and channels as the host offers them, and as the filter answers.
  Trace Suggest(Step armed) {
    int32_t rate = 44000;
    // Bits, then channels. The export is given pointers to these and to rate, so the same
    // variables carry the offer in and the answer out.
    int16_t type[2] = {8, 2};
    Run(Step::Query, armed, [&] { Do([&] { GetSuggestedSampleType2(&rate, &type[0], &type[1], cbrKey_); }); });
    Trace trace;
    trace.got.push_back(std::to_string(rate) + "/" + std::to_string(type[0]) + "/" + std::to_string(type[1]));
    return trace;
  }

  bool inArmedStep_ = false;
  static std::string* source_;
  static std::vector<uint8_t>* pcm_;
  static int32_t cbrKey_;
  static int32_t vbrKey_;
};

// Null and 0 until the suite's set-up has run; SetUp relies on the 0 to notice a missing key.
std::string* AllocationFailureTest::source_ = nullptr;
std::vector<uint8_t>* AllocationFailureTest::pcm_ = nullptr;
int32_t AllocationFailureTest::cbrKey_ = 0;
int32_t AllocationFailureTest::vbrKey_ = 0;

TEST_F(AllocationFailureTest, EveryAllocationOfEveryPathFailsCleanly) {
  zebtest::DialogAnswerer answerer;
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    // Taken unarmed once per path; every later run of the path is compared with it.
    const Trace normal = RunFlow(path.flow, Step::None);
    ASSERT_FALSE(normal.refused) << "the path fails even without a failed allocation";
    long n = 1;
    for (; n <= kMostAllocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      // Read after SCOPED_TRACE, whose message stays allocated for the whole round and so belongs
      // to the starting value.
      const long liveBefore = counter.live;
      bool refused = false;
      bool same = false;
      {
        counter.failAt = n;
        counter.seen = 0;
        counter.refused = false;
        // The inner block ends this trace before live is compared: its strings are counted objects
        // and would look like a leak. Only the two flags outlive it.
        const Trace trace = RunFlow(path.flow, path.armed);
        refused = trace.refused;
        same = trace.got == normal.got;
      }
      const bool reached = counter.refused;
      counter.refused = false;
      EXPECT_EQ(counter.live, liveBefore) << "blocks, scratch buffers or objects left behind";
      // The normal end of the sweep. A step that allocates three times is refused at n = 1, 2 and
      // 3; at n = 4 nothing is refused and the result must be the normal one.
      if (!reached) {
        EXPECT_FALSE(refused);
        EXPECT_TRUE(same) << "no allocation failed, yet the result differs";
        break;
      }
      // The failure value, or the normal result with the failure absorbed.
      if (!path.returnsNothing) {
        EXPECT_TRUE(refused || same) << "a result that is neither";
      }
      EXPECT_TRUE(RunFlow(path.flow, Step::None).got == normal.got) << "the next call without a failure differs";
      // One failing N is enough, as the following ones would mostly repeat it.
      if (::testing::Test::HasFailure()) break;
    }
    // Fails only if the loop ran out without a break, which leaves n at 5001.
    EXPECT_LE(n, kMostAllocations);
    const std::vector<zebtest::SeenDialog> boxes = answerer.Take();
    // The message is built only when the check fails, so front() isn't called on an empty list.
    EXPECT_TRUE(boxes.empty()) << "a message box for a failed allocation: " << boxes.front().caption;
  }
}

// Reading and writing block by block allocate nothing: every buffer exists from the open.
TEST_F(AllocationFailureTest, BlocksAreReadAndWrittenWithoutAllocating) {
  for (const PathCase& path : kPaths) {
    if (path.armed != Step::Data) continue;
    SCOPED_TRACE(path.name);
    // Set out of reach, so that the run counts without refusing.
    counter.failAt = kMostAllocations + 1;
    counter.seen = 0;
    RunFlow(path.flow, path.armed);
    // Only the read or write exports ran armed, so what the open and close allocate isn't in this
    // number.
    EXPECT_EQ(counter.seen, 0);
  }
}

}  // namespace
