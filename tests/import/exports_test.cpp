// The reading exports of the built module under wine: probe, open, the
// questions about a handle, delivery and close, on files made in the test.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/xing.h"
#include "import/layout.h"
#include "settings/config.h"
#include "tests/formats/tag_fixtures.h"
#include "tests/import/module_input.h"
#include "tests/import/mp3_fixtures.h"

namespace {

using zebtest::Filter;
using moduletest::OpenInput;
using moduletest::WriteScratchFile;

using fixtures::Cbr;
using zebtest::AsFreeFormat;
using zebtest::FirstFrames;


// Reads back from the settings file what the module registered under a key, so tests can check the
// stored text and not just the number handed out.
std::string ConfigurationOf(int32_t key) {
  char value[256] = {};
  std::string name = "Key" + std::to_string(key);
  GetPrivateProfileStringA("Configurations", name.c_str(), "", value, sizeof value,
                           zebtest::SettingsFileIn(zebtest::IniDir()).c_str());
  return value;
}

// The buffer is filled with x first so that a missing terminator shows up as trailing x characters
// in the compared text. The zero in the last byte keeps the std::string conversion inside the
// buffer in that case.
std::string OptionsText(HGLOBAL handle) {
  char text[256];
  std::memset(text, 'x', sizeof text);
  text[sizeof text - 1] = '\0';
  Filter().optionsString(handle, text);
  return text;
}

TEST(Module, Loads) {
  ASSERT_NE(Filter().module, nullptr) << "ZEB_FILTER does not load";
  ASSERT_NE(Filter().openInput, nullptr);
}

// The probe goes by content: the file name's extension plays no part, and junk of up to
// kLeadingJunkMax bytes may precede the first frame. The junk is 0x20, which cannot be taken for a
// frame sync, as that starts with 0xFF.
TEST(Probe, AnswersFromTheFirstBytes) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128, 500);
  std::vector<uint8_t> late(9000, 0x20);
  late.insert(late.end(), stream.begin(), stream.end());
  std::vector<uint8_t> tooLate(kLeadingJunkMax + 1, 0x20);
  tooLate.insert(tooLate.end(), stream.begin(), stream.end());
  struct Case {
    const char* name;
    std::string path;
    int32_t expected;
  };
  const Case cases[] = {
      {"stream", WriteScratchFile("probe.mp3", stream), 1},
      {"stream under another extension", WriteScratchFile("probe.wav", stream), 1},
      {"empty file", WriteScratchFile("empty.mp3", {}), 0},
      {"missing file", zebtest::ScratchPath("missing.mp3"), 0},
      {"9000 bytes before the first frame", WriteScratchFile("late.mp3", late), 1},
      {"more junk before the first frame than a file may have", WriteScratchFile("too_late.mp3", tooLate), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter().understands(c.path.c_str()), c.expected) << c.name;
  EXPECT_EQ(Filter().understands(nullptr), 0);
}

// The proposed block of 100 shows how far an open got: it stays 100 if the file could not be
// opened and becomes 28672 once it was, even though no stream is found. Rate, bits and channels
// still at -1 mean that the failed open did not write them.
TEST(Open, FailuresLeaveTheOutputsAloneAndAdjustTheBlockOnlyPastTheFileOpen) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128);
  struct Case {
    const char* name;
    std::string path;
    int32_t blockAfter;
  };
  const Case cases[] = {
      {"missing file", zebtest::ScratchPath("missing.mp3"), 100},
      {"empty file", WriteScratchFile("empty.mp3", {}), 28672},
      // No header follows to confirm the only frame: libmpg123 refuses such a stream too.
      {"one frame", WriteScratchFile("one.mp3", FirstFrames(stream, 1)), 28672},
      {"text", WriteScratchFile("text.mp3", std::vector<uint8_t>(30000, 'a')), 28672},
  };
  for (const Case& c : cases) {
    OpenInput in(c.path, 100);
    EXPECT_EQ(in.handle, nullptr) << c.name;
    EXPECT_EQ(in.blockSize, c.blockAfter) << c.name;
    EXPECT_EQ(in.rate, -1) << c.name;
    EXPECT_EQ(in.bits, -1) << c.name;
    EXPECT_EQ(in.channels, -1) << c.name;
  }
}

// The scan covers eight frames, as the averages in the options texts show, so five frames end
// before it does. No delay is dropped from this stream: 5 * 1152 samples * 4 bytes = 23040 bytes
// are both announced and delivered.
TEST(Open, StreamShorterThanTheScanOpensWithItsFrames) {
  const std::string path = WriteScratchFile("five.mp3", FirstFrames(Cbr(44100, 2, 128), 5));
  EXPECT_EQ(Filter().understands(path.c_str()), 1);
  OpenInput in(path);
  ASSERT_NE(in.handle, nullptr);
  EXPECT_EQ(Filter().fileSize(in.handle), 5 * 4608);
  EXPECT_EQ(in.ReadAll(28672).size(), 5u * 4608);
}

// Checks that the open passes its block size through the same adjustment as AdjustBlockSize and
// writes the result back to the caller.
TEST(Open, BlockSizeAdjusted) {
  const std::string path = WriteScratchFile("block.mp3", Cbr(44100, 2, 128));
  struct Case {
    int32_t proposed, expected;
  };
  const Case cases[] = {{0, 28672}, {100, 28672}, {50003, 50000}, {131071, 131064}, {200000, 131072}, {-1, 28672}};
  for (const Case& c : cases) {
    OpenInput in(path, c.proposed);
    ASSERT_NE(in.handle, nullptr);
    EXPECT_EQ(in.blockSize, c.expected) << "proposed " << c.proposed;
  }
}

TEST(Open, ReportsRateBitsAndChannels) {
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      const std::string path = WriteScratchFile("format.mp3", Cbr(rate, channels, rate < 16000 ? 16 : 64));
      OpenInput in(path);
      ASSERT_NE(in.handle, nullptr) << rate << " Hz " << channels << " ch";
      EXPECT_EQ(in.rate, rate);
      EXPECT_EQ(in.bits, 16);
      EXPECT_EQ(in.channels, channels) << rate << " Hz";
    }
  }
}

// The text, the record's cursor and the return values together show that a null handle is caught
// before an output is written. The closing call has no result to check; it just has to return.
TEST(Handle, NullHandleAnswersZeroAndTouchesNothing) {
  char text[8] = "keep";
  uint8_t buffer[16];
  SpecialDataRecord record = {};
  record.cursor = 5;
  EXPECT_EQ(Filter().fileSize(nullptr), 0);
  EXPECT_EQ(Filter().options(nullptr), 0);
  EXPECT_EQ(Filter().optionsString(nullptr, text), 0);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(Filter().readInput(nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(Filter().firstSpecial(nullptr, &record), 0);
  EXPECT_EQ(Filter().nextSpecial(nullptr, &record), 0);
  EXPECT_EQ(record.cursor, 5);
  Filter().closeInput(nullptr);
}

// The first header's mode bits, patched into a stream coded as plain stereo.
std::vector<uint8_t> WithMode(std::vector<uint8_t> stream, uint8_t mode, uint8_t extension) {
  stream[3] = static_cast<uint8_t>((stream[3] & 0x0F) | (mode << 6) | (extension << 4));
  return stream;
}

// A VBRI header frame of 44100 Hz stereo, its fields patched, and the file
// padded to size bytes; its byte count is the file's, so that the header
// stays the file's as long as the frames fit.
std::vector<uint8_t> VbriFile(uint32_t frames, uint16_t delay, uint16_t quality, size_t size) {
  std::vector<uint8_t> file = fixtures::WrapInVbri(Cbr(44100, 2, 128), 44100, 2, 1152, 70);
  // Growing the file has to precede the byte count written below, which is taken from file.size().
  // A size of 0 leaves the file at its natural length.
  if (file.size() < size) file.resize(size, 0);
  // The header's fields are big-endian at fixed places in the frame: delay at 42, quality at 44,
  // bytes at 46, frames at 50. They replace what WrapInVbri wrote, so its delay of 1152 and
  // quality of 70 do not survive.
  WriteBE16(file.data() + 42, delay);
  WriteBE16(file.data() + 44, quality);
  WriteBE32(file.data() + 46, static_cast<uint32_t>(file.size()));
  WriteBE32(file.data() + 50, frames);
  return file;
}

// The VBRI rows cover the ways to a bitrate. 1000 frames less the delay last about 26.1 s, which
// gives 160 for 522500 bytes. Quality 0 drops the VBR form and shows the scan's average, (160 + 7
// * 128) / 8 = 132. With 20 frames, 23040 samples are fewer than the delay of 32767, so no
// duration is left and the same average is used.
TEST(OptionsString, ExactTexts) {
  std::vector<uint8_t> plain = Cbr(44100, 2, 128);
  // Clears mode and extension, as the encoder may have chosen joint stereo. The rows built with
  // WithMode then differ from this one in those bits alone.
  plain[3] &= 0x0F;  // stereo
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"stereo", plain, "MPEG Layer-3, 128 Kbps\n(Stereo)"},
      {"joint stereo, no extension", WithMode(plain, 1, 0), "MPEG Layer-3, 128 Kbps\n(Stereo)"},
      {"intensity", WithMode(plain, 1, 1), "MPEG Layer-3, 128 Kbps\n(Int J-Stereo)"},
      {"mid-side", WithMode(plain, 1, 2), "MPEG Layer-3, 128 Kbps\n(MS J-Stereo)"},
      {"both", WithMode(plain, 1, 3), "MPEG Layer-3, 128 Kbps\n(Int+MS J-Stereo)"},
      {"dual channel", WithMode(plain, 2, 0), "MPEG Layer-3, 128 Kbps\n(Dual Channel)"},
      {"mono", Cbr(22050, 1, 40), "MPEG Layer-3, 40 Kbps\n(Mono)"},
      {"VBRI, 1000 frames in 522500 bytes", VbriFile(1000, 576, 70, 522500),
       "MPEG Layer-3, VBR(70), ~160 Kbps\n(Stereo)"},
      // The header frame at 160 kbit/s and seven frames at 128 make the scan's average.
      {"VBRI of quality 0", VbriFile(1000, 576, 0, 522500), "MPEG Layer-3, 132 Kbps\n(Stereo)"},
      {"VBRI shorter than its delay", VbriFile(20, 0x7FFF, 55, 0), "MPEG Layer-3, VBR(55), ~132 Kbps\n(Stereo)"},
      // A header the file contradicts is none: the frames sampled across the stream give its bitrate.
      {"VBRI of frames the file cannot hold", VbriFile(1000, 576, 70, 0), "MPEG Layer-3, 128 Kbps\n(Stereo)"},
  };
  for (const Case& c : cases) {
    OpenInput in(WriteScratchFile("text.mp3", c.bytes));
    ASSERT_NE(in.handle, nullptr) << c.name;
    EXPECT_EQ(OptionsText(in.handle), c.expected) << c.name;
  }
}

// The delay field is signed: 0xFFC0 is -64 and drops nothing, leaving 1000 * 4608 = 4608000 bytes.
// A delay of 30000 exceeds the 20 * 1152 = 23040 samples there are, so the size is 0 and not
// negative.
TEST(FileSize, VbriExampleAndClamps) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint16_t delay;
    size_t size;
    int32_t expected;  // -1: as for the file without its header
  };
  const Case cases[] = {
      {"1000 frames, delay 576", 1000, 576, 522500, 4605696},
      {"negative delay", 1000, 0xFFC0, 522500, 4608000},
      {"more delay than samples", 20, 30000, 0, 0},
      {"more frames than the file holds", 0xFFFFFFFFu, 576, 522500, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = VbriFile(c.frames, c.delay, 70, c.size);
    OpenInput in(WriteScratchFile("size.mp3", file));
    ASSERT_NE(in.handle, nullptr) << c.name;
    int32_t expected = c.expected;
    if (expected < 0) {
      // Overwriting the tag's four letters makes the frame an ordinary one while the file keeps
      // its length and all other bytes. Its estimate is therefore what a rejected header should
      // lead to.
      std::memcpy(file.data() + kVbriTagOffset, "XXXX", 4);
      OpenInput without(WriteScratchFile("size_without.mp3", file));
      ASSERT_NE(without.handle, nullptr) << c.name;
      expected = Filter().fileSize(without.handle);
    }
    EXPECT_EQ(Filter().fileSize(in.handle), expected) << c.name;
  }
}

// Follows the settings from file and stored choices to the registered text. The CRC bit is the
// eleventh value, the padding choice the fifteenth. Where the choices are absent, the texts show
// the defaults: quality 0, both joint stereo modes allowed, padding 0.
TEST(Settings, DerivedFromTheSourceAndRegistered) {
  const std::string settingsFile = zebtest::SettingsFileIn(zebtest::IniDir());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* choices[4];  // CBRQuality, AllowMidSide, AllowIntensity, Padding; null = absent
    const char* expected;
  };
  const Case cases[] = {
      {"CBR with CRC", Cbr(44100, 2, 128, 1000, true), {}, "44100,2,22050,0,70,128000,0,1,1,0,1,1,0,0,0,0,44100,2"},
      {"CBR mono", Cbr(32000, 1, 48), {}, "32000,1,16000,0,70,48000,0,1,1,0,0,1,0,0,0,0,32000,1"},
      {"VBRI", VbriFile(1000, 576, 65, 522500), {}, "44100,2,22050,1,65,128000,0,1,1,0,0,0,0,0,0,0,44100,2"},
      {"last-used choices", Cbr(44100, 2, 128), {"2", "0", "0", "2"},
       "44100,2,22050,0,70,128000,2,0,0,0,0,1,0,0,2,0,44100,2"},
      {"padding out of range", Cbr(44100, 2, 128), {"1", "1", "1", "7"},
       "44100,2,22050,0,70,128000,1,1,1,0,0,1,0,0,0,0,44100,2"},
  };
  const char* keys[4] = {"CBRQuality", "AllowMidSide", "AllowIntensity", "Padding"};
  for (const Case& c : cases) {
    // A null value deletes the entry, so a row with {} runs without stored choices and does not
    // inherit those of the row before. The entries must be in place before the open below.
    for (int i = 0; i < 4; ++i) WritePrivateProfileStringA("MP3 Filter", keys[i], c.choices[i], settingsFile.c_str());
    OpenInput in(WriteScratchFile("settings.mp3", c.bytes));
    ASSERT_NE(in.handle, nullptr) << c.name;
    const int32_t key = Filter().options(in.handle);
    EXPECT_GT(key, 0) << c.name;
    EXPECT_EQ(ConfigurationOf(key), c.expected) << c.name << ", key " << key;
    char text[128];
    EXPECT_EQ(Filter().optionsString(in.handle, text), key) << c.name;
    // Opening the same bytes again must find the registered configuration and not add another, or
    // the settings file would grow with the number of opens.
    OpenInput again(WriteScratchFile("settings.mp3", c.bytes));
    EXPECT_EQ(Filter().options(again.handle), key) << c.name << ": an equal configuration gets the same key";
  }
  // A null key name removes the whole section, so the choices of the last row do not leak into
  // tests that run later and rely on the defaults.
  WritePrivateProfileStringA("MP3 Filter", nullptr, nullptr, settingsFile.c_str());
}

// The PCM must not depend on how the host cuts its reads. A block of 5 splits the 4-byte sample
// frames, 4608 is exactly one decoded frame, and 1 forces a call per byte, so what a call leaves
// over has to be carried to the next one.
TEST(Read, SamePcmInEveryHostBlockSize) {
  const std::string path = WriteScratchFile("blocks.mp3", Cbr(44100, 2, 128, 1000));
  std::vector<uint8_t> reference;
  {
    OpenInput in(path);
    reference = in.ReadAll(28672);
    // The estimate comes from bitrate and byte count, so it may differ from the delivery by up to
    // one frame of 1152 * 4 = 4608 bytes.
    EXPECT_LE(std::abs(static_cast<int32_t>(reference.size()) - Filter().fileSize(in.handle)), 1152 * 4)
        << "estimate " << Filter().fileSize(in.handle) << ", delivered " << reference.size();
  }
  ASSERT_GT(reference.size(), 0u);
  for (int32_t block : {1, 5, 4608, 28672, 131072}) {
    OpenInput in(path, block);
    std::vector<uint8_t> pcm = in.ReadAll(block);
    EXPECT_TRUE(pcm == reference) << "block " << block << ": " << pcm.size() << " bytes, reference "
                                  << reference.size();
    uint8_t byte = 0;
    // The end is sticky: another read after it answers 0 again, as do a request for 0 bytes and
    // one without a buffer.
    EXPECT_EQ(Filter().readInput(in.handle, &byte, 1), 0) << "after the end, block " << block;
    EXPECT_EQ(Filter().readInput(in.handle, &byte, 0), 0);
    EXPECT_EQ(Filter().readInput(in.handle, nullptr, 10), 0);
  }
}

TEST(Read, VbriFileDeliversFramesTimesSamplesLessTheDelay) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 2;
  o.milliseconds = 2000;
  fixtures::Mp3Stream stream = fixtures::EncodeMp3(o);
  // The header frame itself counts as 1152 samples, so the stated delay has to cover it besides
  // the encoder's own. With N audio frames, (N + 1) * 1152 - (encoderDelay + 1152) leaves N * 1152
  // - encoderDelay samples.
  const int delay = stream.encoderDelay + 1152;
  std::vector<uint8_t> file = fixtures::WrapInVbri(stream.bytes, 44100, 2, delay, 80);
  const int32_t frames = static_cast<int32_t>(zebtest::WalkFrames(stream.bytes).headers.size()) + 1;
  OpenInput in(WriteScratchFile("vbri.mp3", file));
  ASSERT_NE(in.handle, nullptr);
  const int32_t expected = (frames * 1152 - delay) * 4;
  // Here the size is exact and not an estimate within a frame: the frame count and the delay are
  // both stated, and the reads must drop the very samples the size has left out.
  EXPECT_EQ(Filter().fileSize(in.handle), expected);
  EXPECT_EQ(static_cast<int32_t>(in.ReadAll(30000).size()), expected) << frames << " frames, delay " << delay;
}

TEST(Read, QuestionsAndSpecialDataBetweenReadsChangeNothing) {
  TagFields tag = {};
  std::strcpy(tag.title, "Between");
  tag.genre = 8;
  const std::string path = WriteScratchFile("between.mp3", moduletest::WithTagBlock(Cbr(44100, 1, 64), tag));
  std::vector<uint8_t> straight;
  {
    OpenInput in(path);
    straight = in.ReadAll(28672);
  }
  OpenInput in(path);
  std::vector<uint8_t> pcm(10000);
  // 10000 bytes stop inside a frame: four mono frames are 4 * 2304 = 9216 bytes, so the fifth is
  // handed over in part. The questions that follow thus come while decoded PCM is still waiting,
  // and must neither lose nor repeat it.
  ASSERT_EQ(Filter().readInput(in.handle, pcm.data(), 10000), 10000);
  char text[128];
  char data[64];
  SpecialDataRecord record = {};
  record.data = data;
  Filter().fileSize(in.handle);
  Filter().optionsString(in.handle, text);
  Filter().options(in.handle);
  // The record's cursor carries the position from one call to the next, so the same record must be
  // passed throughout. The tag block added to the file makes sure there is something to walk
  // through.
  for (int32_t more = Filter().firstSpecial(in.handle, &record); more;) more = Filter().nextSpecial(in.handle, &record);
  std::vector<uint8_t> rest = in.ReadAll(28672);
  pcm.insert(pcm.end(), rest.begin(), rest.end());
  EXPECT_TRUE(pcm == straight) << pcm.size() << " bytes, straight " << straight.size();
}

// Busy blocks in every heap of the process.
size_t BusyHeapBlocks() {
  // A fixed array on the stack keeps the count from allocating and so changing what it measures.
  // GetProcessHeaps returns the number of heaps even when there are more than fit, hence the
  // second bound in the loop.
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  size_t busy = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    // HeapWalk starts at the beginning when the entry's data pointer is null, so the entry has to
    // be cleared for each heap. The lock keeps other threads from changing the heap during the
    // walk.
    PROCESS_HEAP_ENTRY entry = {};
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

TEST(Read, HoldsNoMoreHeapBlocksWhileReading) {
  OpenInput in(WriteScratchFile("heap.mp3", Cbr(44100, 2, 128, 3000)));
  ASSERT_NE(in.handle, nullptr);
  std::vector<uint8_t> buffer(4608);
  // One read before the baseline lets allocations made on first use happen outside the
  // measurement. The buffer too is allocated beforehand, so its block is in both counts.
  Filter().readInput(in.handle, buffer.data(), static_cast<int32_t>(buffer.size()));
  const size_t before = BusyHeapBlocks();
  ASSERT_GT(before, 0u) << "the heap walk sees nothing";
  // Keeps the highest count seen after a read. A comparison of start and end alone would miss
  // blocks that pile up and are released at the end of the stream.
  size_t most = before;
  int32_t total = 0;
  for (int32_t n; (n = Filter().readInput(in.handle, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
    total += n;
    size_t now = BusyHeapBlocks();
    if (now > most) most = now;
  }
  // Makes sure the loop really ran: more than 100000 bytes in pieces of 4608 are at least 22
  // reads.
  EXPECT_GT(total, 100000);
  EXPECT_EQ(most, before) << "busy heap blocks rose from " << before << " to " << most << " while reading";
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the module delivers for a stream on its own.
std::vector<uint8_t> DeliveredAlone(const std::string& name, const std::vector<uint8_t>& stream) {
  OpenInput in(WriteScratchFile(name, stream));
  return in.ReadAll(28672);
}

// The host was told one format at the open, so PCM of another rate or channel count must not
// follow in the same stream. The delivery has to equal that of the first part alone, byte for
// byte, with nothing of the second.
TEST(Read, AudioEndsWhereTheFormatChanges) {
  const std::vector<uint8_t> first = Cbr(44100, 2, 128, 1000);
  const std::vector<uint8_t> alone = DeliveredAlone("change-first.mp3", first);
  ASSERT_GT(alone.size(), 0u);
  struct Case {
    const char* name;
    std::vector<uint8_t> second;
  };
  const Case cases[] = {{"then 22050 Hz mono", Cbr(22050, 1, 32, 1000)}, {"then 48000 Hz stereo", Cbr(48000, 2, 128, 1000)}};
  for (const Case& c : cases) {
    OpenInput in(WriteScratchFile("change.mp3", Joined(first, c.second)));
    ASSERT_NE(in.handle, nullptr) << c.name;
    EXPECT_EQ(in.rate, 44100) << c.name;
    EXPECT_EQ(in.channels, 2) << c.name;
    const std::vector<uint8_t> pcm = in.ReadAll(28672);
    EXPECT_TRUE(pcm == alone) << c.name << ": " << pcm.size() << " bytes, the first part alone gives " << alone.size();
  }
}

// Frames, a stretch of zeros, frames. The zeros of a big stretch stay sparse, so
// the file costs nothing to make; reading it through would take a call many seconds.
std::string WriteWithZeros(const std::string& name, const std::vector<uint8_t>& part, uint64_t zeros) {
  return moduletest::WriteSparseFile(name, part, zeros, part);
}

// A short stretch is searched through and the audio behind it is delivered; a very long one ends
// the stream. The 64 KB row therefore expects both parts and the 512 MB row just one, and in
// neither may a single read call block the host for long.
TEST(Read, LongStretchWithoutFramesEndsTheAudioPromptly) {
  const std::vector<uint8_t> part = Cbr(44100, 2, 128, 1000);
  const std::vector<uint8_t> alone = DeliveredAlone("stretch-part.mp3", part);
  ASSERT_GT(alone.size(), 0u);
  struct Case {
    const char* name;
    uint64_t zeros;
    size_t expected;
  };
  const Case cases[] = {{"64 KB of zeros", 65536, 2 * alone.size()}, {"512 MB of zeros", 512ull << 20, alone.size()}};
  for (const Case& c : cases) {
    OpenInput in(WriteWithZeros("stretch.mp3", part, c.zeros));
    ASSERT_NE(in.handle, nullptr) << c.name;
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(28672);
    ULONGLONG longest = 0;
    for (;;) {
      const ULONGLONG t0 = GetTickCount64();
      const int32_t n = Filter().readInput(in.handle, buffer.data(), static_cast<int32_t>(buffer.size()));
      longest = std::max(longest, GetTickCount64() - t0);
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
      // A read that returns less than was asked for marks the end, so the loop stops there. The
      // std::max above it keeps a negative result from moving the iterator before the buffer.
      if (n < static_cast<int32_t>(buffer.size())) break;
    }
    EXPECT_LT(longest, 3000u) << c.name << ": the longest read call took " << longest << " ms";
    // Zeros behind the last frame of the first part cost it nothing; joined, both parts decode as one stream.
    EXPECT_LE(pcm.size(), c.expected) << c.name;
    // Allows up to three frames, 3 * 4608 = 13824 bytes, to be lost around the seam. The check
    // below allows no loss within the first part.
    EXPECT_GE(pcm.size() + 3 * 4608, c.expected) << c.name << ": " << pcm.size() << " bytes";
    EXPECT_TRUE(pcm.size() >= alone.size() && std::equal(alone.begin(), alone.end(), pcm.begin()))
        << c.name << ": the first part differs";
  }
}

}  // namespace

namespace {

// A free-format stream opens and reads as its coded twin: same format, same
// PCM, the bitrate its frame lengths give, a length within a frame of what arrives.
TEST(Read, FreeFormatStreamOpensAsItsCodedTwin) {
  // At 48000 Hz these bitrates give frames of whole bytes, such as 144 * 320000 / 48000 = 960 and
  // 144 * 128000 / 48000 = 384. Frame lengths are thus constant, and the bitrate can be recovered
  // from them without the header's code.
  struct Case {
    int channels, kbps;
    const char* text;  // the first line; the mode line is the encoder's choice
  };
  const Case cases[] = {
      {2, 320, "MPEG Layer-3, 320 Kbps"},
      {1, 64, "MPEG Layer-3, 64 Kbps"},
      {2, 128, "MPEG Layer-3, 128 Kbps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.kbps) + " kbit/s");
    const std::vector<uint8_t> coded = Cbr(48000, c.channels, c.kbps, 1500);
    const std::vector<uint8_t> free = AsFreeFormat(coded);
    // Guards the fixture: if the conversion changed nothing, the rest would compare a coded stream
    // with itself and pass.
    ASSERT_NE(free, coded);
    const std::string codedPath = WriteScratchFile("coded.mp3", coded), freePath = WriteScratchFile("free.mp3", free);
    EXPECT_EQ(Filter().understands(freePath.c_str()), 1);
    std::vector<uint8_t> want;
    {
      OpenInput twin(codedPath);
      ASSERT_NE(twin.handle, nullptr);
      want = twin.ReadAll(16384);
    }
    OpenInput in(freePath);
    ASSERT_NE(in.handle, nullptr) << "open of a free-format file";
    EXPECT_EQ(in.rate, 48000);
    EXPECT_EQ(in.channels, c.channels);
    const std::string text = OptionsText(in.handle);
    const int32_t estimate = Filter().fileSize(in.handle);
    const std::vector<uint8_t> got = in.ReadAll(16384);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "PCM differs from the coded stream's";
    EXPECT_LE(std::abs(static_cast<int64_t>(got.size()) - estimate), 1152 * 2 * c.channels)
        << "estimate " << estimate << ", delivered " << got.size();
    EXPECT_EQ(text.substr(0, text.find('\n')), c.text) << "options text " << text;
  }
}

// What the module makes of a file: probe, format, estimate, text, the title
// shown, the key and the PCM.
struct Opened {
  // -1 is neither of the probe's answers, so a result that was not filled in cannot pass for one.
  int32_t understood = -1;
  bool opened = false;
  int32_t estimate = 0;
  std::string text;
  std::string title;
  int32_t key = 0;
  std::vector<uint8_t> pcm;
};

std::string ShownTitle(HGLOBAL handle) {
  // The spare zero byte ends the text even when a chunk fills the whole buffer. The same buffer
  // receives each chunk in turn, so the title is copied out before the walk goes on.
  char data[kSpecialDataMax + 1] = {};
  SpecialDataRecord record = {};
  record.data = data;
  for (int32_t more = Filter().firstSpecial(handle, &record); more; more = Filter().nextSpecial(handle, &record)) {
    // DISP: a 4-byte text format, then the text.
    if (std::strcmp(record.chunkId, "DISP") == 0 && record.dataSize > 4)
      return std::string(data + 4, strnlen(data + 4, record.dataSize - 4));
  }
  return "";
}

// Probes by path before opening, then asks its questions before reading. A file that does not open
// returns with the defaults for all but the probe's answer, so callers check opened before they
// compare the rest. Pass false for read when the delivery would be too long to collect; pcm then
// stays empty.
Opened OpenAndRead(const std::string& path, bool read = true) {
  Opened o;
  o.understood = Filter().understands(path.c_str());
  OpenInput in(path);
  o.opened = in.handle != nullptr;
  if (!o.opened) return o;
  o.estimate = Filter().fileSize(in.handle);
  o.text = OptionsText(in.handle);
  o.title = ShownTitle(in.handle);
  o.key = Filter().options(in.handle);
  if (read) o.pcm = in.ReadAll(28672);
  return o;
}

// The flag decides whether the stream starts with a Xing header. Without one the module has to
// work out length and average bitrate from the frames.
fixtures::Mp3Options LameVbr(bool xing) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 4;
  o.xing = xing;
  return o;
}

// Junk before a CBR and a VBR stream, of lengths around each bound the search
// has: the probe and the open give one answer, and what opens is the stream
// as it opens without the junk.
TEST(LeadingJunk, ProbeAndOpenAgreeAroundEveryBound) {
  struct Stream {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Stream streams[] = {{"CBR", Cbr(44100, 2, 128, 500)}, {"VBR", fixtures::EncodeMp3(LameVbr(true)).bytes}};
  // Search windows overlap so that a header lying across a boundary is seen whole. The point where
  // the second window starts is therefore a window less the overlap, and the lengths below put the
  // first frame just before it, on it and at the start of the third.
  const size_t first = kFirstSearchWindow - kSearchOverlap;
  const size_t lengths[] = {0,     8192,  8193,   kReadUnit,       kReadUnit + 1,      first - 1,
                            first, first + kSearchWindow - kSearchOverlap, 300000, kLeadingJunkMax,
                            kLeadingJunkMax + 1};
  for (const Stream& stream : streams) {
    const Opened bare = OpenAndRead(WriteScratchFile("junk_bare.mp3", stream.bytes));
    ASSERT_TRUE(bare.opened);
    for (size_t junk : lengths) {
      SCOPED_TRACE(testing::Message() << stream.name << " behind " << junk << " bytes of text");
      std::vector<uint8_t> file(junk, 'j');
      file.insert(file.end(), stream.bytes.begin(), stream.bytes.end());
      const Opened o = OpenAndRead(WriteScratchFile("junk.mp3", file));
      // The limit is inclusive: exactly kLeadingJunkMax bytes still open, and one byte more is
      // refused by the probe as well as the open.
      const bool expected = junk <= kLeadingJunkMax;
      EXPECT_EQ(o.understood, expected ? 1 : 0);
      ASSERT_EQ(o.opened, expected);
      if (!expected) continue;
      EXPECT_EQ(o.estimate, bare.estimate);
      EXPECT_EQ(o.text, bare.text);
      EXPECT_TRUE(o.pcm == bare.pcm) << o.pcm.size() << " bytes, without the junk " << bare.pcm.size();
    }
  }
}

// ID3v2 tags whose size is wrong: 0, too small by one frame, too large by
// 100 bytes, past the end of the file. The audio is found behind the tag's
// frames and opens as behind a right tag; the tag alone opens nothing.
TEST(LeadingTags, WrongSizeLosesNoAudio) {
  // The last frame is kept apart so that its length can be subtracted from the tag's size, which
  // makes the declared end fall exactly between two frames.
  const tagtest::Bytes last = tagtest::TextFrame(3, "TCON", "Rock");
  const tagtest::Bytes frames = tagtest::Cat({tagtest::SongFrames(3), last});
  const int64_t size = static_cast<int64_t>(frames.size());
  struct Case {
    const char* name;
    int64_t declared;
  };
  // The size field counts what follows the tag's 10-byte header, so the length of the frames alone
  // is the right value. 0x0FFFFFFF is the largest number that its four 7-bit bytes can hold.
  const Case cases[] = {{"size 0", 0},
                        {"too small by one frame", size - static_cast<int64_t>(last.size())},
                        {"too large by 100 bytes", size + 100},
                        {"past the end of the file", 0x0FFFFFFF}};
  const std::vector<uint8_t> streams[] = {Cbr(44100, 2, 128, 1000), fixtures::EncodeMp3(LameVbr(true)).bytes};
  for (const std::vector<uint8_t>& stream : streams) {
    const tagtest::Bytes right = tagtest::Id3v2Tag(frames);
    const Opened bare = OpenAndRead(WriteScratchFile("size_right.mp3", tagtest::Cat({right, stream})));
    ASSERT_TRUE(bare.opened);
    EXPECT_EQ(bare.title, "Song title");
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << bare.text);
      const tagtest::Bytes tag = tagtest::Id3v2Tag(frames, {3, 0, false, c.declared});
      const Opened o = OpenAndRead(WriteScratchFile("size_wrong.mp3", tagtest::Cat({tag, stream})));
      EXPECT_EQ(o.understood, 1);
      ASSERT_TRUE(o.opened);
      EXPECT_EQ(o.estimate, bare.estimate);
      EXPECT_EQ(o.text, bare.text);
      EXPECT_TRUE(o.pcm == bare.pcm) << o.pcm.size() << " bytes, behind a right tag " << bare.pcm.size();
      // Opens the mis-sized tag without a stream, to show that the success above came from the
      // audio and that nothing inside the tag is mistaken for frames.
      const Opened alone = OpenAndRead(WriteScratchFile("size_alone.mp3", tag));
      EXPECT_EQ(alone.understood, 0) << "the tag alone";
      EXPECT_FALSE(alone.opened) << "the tag alone";
    }
  }
}

// Tags at the end in every order: the estimate and the PCM are the bare
// stream's, the title shown is the ID3v1 block's, else the appended ID3v2
// tag's; a tag-only update writes its block over the block that closes the
// file, else behind everything, and leaves every other byte as it was.
TEST(EndTags, ShownEstimatedAndUpdatedInEveryOrder) {
  const std::vector<uint8_t> stream = Cbr(44100, 2, 128, 1000);
  const Opened bare = OpenAndRead(WriteScratchFile("end_bare.mp3", stream));
  ASSERT_TRUE(bare.opened);
  struct Tag {
    char letter;
    tagtest::Bytes bytes;
  };
  // An APE tag with a header begins with APETAGEX, whose letters TAG lie 3 bytes in. In a tag of
  // 131 bytes at the end of the file they fall 128 bytes before the end, just where an ID3v1 block
  // would start; letter a covers that case.
  const Tag tags[] = {{'A', tagtest::ApeTag({{"Title", "Ape"}, {"Artist", "Someone"}})},
                      {'L', tagtest::Lyrics3v2("Some words")},
                      {'l', tagtest::Lyrics3v1("Old words")},
                      {'2', tagtest::Id3v2Tag(tagtest::SongFrames(4, "Appended"), {4, 64, true})},
                      {'1', tagtest::Id3v1("Block")},
                      {'a', tagtest::ApeTagOfSize(131)}};
  const char* orders[] = {"A", "L", "2", "1", "A1", "L1", "21", "AL21", "2LA1", "LA2", "1A", "12", "a", "a1", "l1",
                          "A2L", "2A"};
  for (const char* order : orders) {
    SCOPED_TRACE(std::string("tags ") + order);
    std::vector<uint8_t> file = stream;
    for (const char* c = order; *c != '\0'; ++c)
      for (const Tag& t : tags)
        if (t.letter == *c) file = tagtest::Cat({file, t.bytes});
    const std::string path = WriteScratchFile("end.mp3", file);
    const Opened o = OpenAndRead(path);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(o.estimate, bare.estimate);
    EXPECT_TRUE(o.pcm == bare.pcm);
    // An ID3v1 block is replaced only if it closes the file, but it supplies the title wherever it
    // stands. In order 1A the title is still Block, while the update adds a new block behind the
    // APE tag.
    const bool block = order[std::strlen(order) - 1] == '1';
    const bool anyBlock = std::strchr(order, '1') != nullptr;
    const bool appended = std::strchr(order, '2') != nullptr;
    EXPECT_EQ(o.title, anyBlock ? "Block" : appended ? "Appended" : "");

    // The update handle must be closed before the file is read back below, so that the written
    // block is complete in it.
    HGLOBAL update = Filter().openUpdate(path.c_str());
    ASSERT_NE(update, nullptr);
    const char album[] = "Edited";
    Filter().writeSpecial(update, "INFO", "INAM", album, sizeof album);
    Filter().closeOutput(update);
    std::vector<uint8_t> after;
    {
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      uint8_t chunk[65536];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) after.insert(after.end(), chunk, chunk + n);
      std::fclose(f);
    }
    // Everything before this offset has to survive the update. A closing block is overwritten, so
    // the file keeps its size; otherwise it grows by one block.
    const size_t kept = block ? file.size() - kTagBlockSize : file.size();
    // This has to be an ASSERT: the comparison and the parse below read up to kept + kTagBlockSize
    // bytes of after.
    ASSERT_EQ(after.size(), kept + kTagBlockSize);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kept), after.begin()))
        << "a byte outside the block changed";
    TagFields fields{};
    EXPECT_EQ(ReadTagBlock(after.data() + kept, kTagBlockSize, &fields), ParseResult::Ok);
    EXPECT_STREQ(fields.album, album);
  }
}

// A VBR stream without a header, quiet at the start, loud at the start, or
// even: its estimate lies within a few per cent of what is delivered, its
// text shows its average, and its settings are VBR at the quality row
// nearest that average, so that it saves as VBR again.
TEST(HeaderlessVbr, EstimatedWithinAFewPerCentOfTheDelivery) {
  // A low loudness makes the encoder spend few bits. An estimate taken from the opening frames
  // alone would be far off for the two uneven streams, so these rows require frames sampled from
  // the rest as well.
  const double q = 0.002;
  struct Case {
    const char* name;
    std::vector<double> loudness;
  };
  const Case cases[] = {{"even", {}}, {"starts quiet", {q, q, q, 1, 1, 1, 1, 1, 1, 1}}, {"starts loud", {1, 1, 1, q, q, q, q, q, q, q}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::Mp3Options o = LameVbr(false);
    o.milliseconds = 15000;
    o.loudness = c.loudness;
    const std::vector<uint8_t> stream = fixtures::EncodeMp3(o).bytes;
    const Opened opened = OpenAndRead(WriteScratchFile("headerless.mp3", stream));
    ASSERT_TRUE(opened.opened);
    const double delivered = static_cast<double>(opened.pcm.size());
    EXPECT_NEAR(opened.estimate / delivered, 1.0, 0.03) << "estimate " << opened.estimate << ", delivered " << delivered;
    // The true average: stream bits over playing time, where the time is PCM bytes / 4 per sample
    // frame / 44100.
    const double kbps = stream.size() * 8.0 / (delivered / 4 / 44100) / 1000;
    int shown = 0;
    // The plain form is expected although the source is variable, because no quality was stated; a
    // text beginning with VBR( would not match the pattern. The settings checked below still have
    // to say VBR.
    ASSERT_EQ(std::sscanf(opened.text.c_str(), "MPEG Layer-3, %d Kbps", &shown), 1) << opened.text;
    EXPECT_NEAR(shown, kbps, kbps * 0.03) << opened.text;
    EncoderSettings settings{};
    ASSERT_TRUE(ParseConfiguration(ConfigurationOf(opened.key).c_str(), &settings));
    EXPECT_EQ(settings.vbr, 1);
    EXPECT_EQ(settings.vbrQuality % 10, 0) << "a row of the quality list";
    EXPECT_EQ(settings.bitrate, 128000);
  }
}

// Files far past 2^31 and 2^32 bytes: a VBRI file of 6 h 48 min at 32 kbit/s
// (4.3 GB of PCM) and a Xing file of 50 hours at 193 kbit/s (4.3 GB of
// stream, whose 32-bit byte count has wrapped). Only their first frames are
// real; the rest is a hole that costs no disk. The figures are the files'
// own, and the settings they register save.
TEST(BigFiles, FiguresPastTwoAndFourGiB) {
  // 6 h 48 min at 44100 Hz: 937125 frames.
  const uint32_t vbriFrames = 937125;
  std::vector<uint8_t> vbri = fixtures::WrapInVbri(Cbr(44100, 2, 32, 2000), 44100, 2, 1105 + 1152, 60);
  // 4000 bytes a second are 32 kbit/s, and 937125 * 1152 / 44100 is 24480 s, so the file has
  // 97920000 bytes. The widening must come first, as the product passes 2^32 long before the
  // division.
  const uint64_t vbriSize = uint64_t{vbriFrames} * 4000 * 1152 / 44100;
  WriteBE32(vbri.data() + 46, static_cast<uint32_t>(vbriSize));
  WriteBE32(vbri.data() + 50, vbriFrames);

  fixtures::Mp3Options o = LameVbr(true);
  o.milliseconds = 2000;
  std::vector<uint8_t> xing = fixtures::EncodeMp3(o).bytes;
  XingInfo info{};
  ASSERT_EQ(ReadXingHeader(xing.data(), xing.size(), &info), ParseResult::Ok);
  const uint32_t xingFrames = 6900000;
  // 24125 bytes a second are 193 kbit/s. The size comes to about 4.35 GB, so the 32-bit count
  // written below keeps about 53 million. Taken at its word it would give some 2 kbit/s, which is
  // why the expected 193 requires the file's real size.
  const uint64_t xingSize = uint64_t{xingFrames} * 1152 * 24125 / 44100 + info.frameLength;  // 193 kbit/s
  ASSERT_GT(xingSize, 1ull << 32);
  // The frame count follows the 4-byte tag and 4 bytes of flags, and the byte count comes right
  // after it. Both are big-endian.
  WriteBE32(xing.data() + info.tagOffset + 8, xingFrames);
  WriteBE32(xing.data() + info.tagOffset + 12, static_cast<uint32_t>(xingSize));

  ASSERT_TRUE(info.quality >= 1 && info.quality <= 100) << "the quality lame states: " << info.quality;
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    uint64_t size;
    const char* firstLine;
    int32_t vbrQuality;
  };
  const Case cases[] = {
      {"VBRI, 4.3 GB of PCM", vbri, vbriSize, "MPEG Layer-3, VBR(60), ~32 Kbps", 60},
      {"Xing, 4.3 GB of stream", xing, xingSize, "MPEG Layer-3, 193 Kbps", static_cast<int32_t>(info.quality)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is the real head and then a hole up to the wanted size, so the hole is shortened by
    // the head's length.
    const std::string path = moduletest::WriteSparseFile("big.mp3", c.head, c.size - c.head.size(), {});
    // Reading is switched off: the delivery would run into gigabytes, and the frames after the
    // head do not exist.
    const Opened opened = OpenAndRead(path, false);
    ASSERT_TRUE(opened.opened);
    // 1079568000 sample frames * 4 bytes are about 4.3 GB, past what an int32_t holds, so the
    // length stops at the last whole stereo sample frame below 2^31.
    EXPECT_EQ(opened.estimate, INT32_MAX - 3) << "the longest length there is";
    EXPECT_EQ(opened.text.substr(0, opened.text.find('\n')), c.firstLine);
    EncoderSettings settings{};
    ASSERT_TRUE(ParseConfiguration(ConfigurationOf(opened.key).c_str(), &settings));
    EXPECT_EQ(settings.vbr, 1);
    EXPECT_EQ(settings.vbrQuality, c.vbrQuality);
    EXPECT_EQ(settings.bitrate, 128000);
    DeleteFileA(path.c_str());
    // The file's own options value opens an output.
    int32_t block = 16384;
    const std::string saved = zebtest::ScratchPath("big_saved.mp3");
    // Passes the key from the opened file back as the options value, as a host would when saving
    // with the source's settings. A bitrate or quality derived from an overflowed figure could
    // make this open fail.
    HGLOBAL output = Filter().openOutput(saved.c_str(), 44100, 16, 2, 0, &block, opened.key);
    EXPECT_NE(output, nullptr);
    if (output != nullptr) Filter().closeOutput(output);
    DeleteFileA(saved.c_str());
  }
}

}  // namespace

