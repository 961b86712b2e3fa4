// The reading exports of the built module under wine: probe, open, the
// questions about a handle, delivery and close, on files made in the test.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/import/module_input.h"
#include "tests/import/mp3_fixtures.h"

namespace {

using zebtest::Filter;
using moduletest::OpenInput;
using moduletest::WriteScratchFile;

using fixtures::Cbr;
using zebtest::AsFreeFormat;
using zebtest::FirstFrames;


// Reads back from the settings file what the module registered under a key, as one comma-separated
// line. A key that is not there gives an empty string, which matches no expected line.
std::string ConfigurationOf(int32_t key) {
  char value[256] = {};
  std::string name = "Key" + std::to_string(key);
  GetPrivateProfileStringA("Configurations", name.c_str(), "", value, sizeof value,
                           zebtest::SettingsFileIn(zebtest::IniDir()).c_str());
  return value;
}

// The buffer starts full of 'x' with a terminator in its last byte. If the module writes nothing
// or forgets its own terminator, the returned string ends in a run of 'x' and the comparison
// fails.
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

// The answer depends on content and not on the extension: the same bytes named .wav are accepted.
// 9000 spaces in front push the first frame beyond the stretch the probe looks at.
TEST(Probe, AnswersFromTheFirstBytes) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128, 500);
  std::vector<uint8_t> late(9000, 0x20);
  late.insert(late.end(), stream.begin(), stream.end());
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
      {"9000 bytes before the first frame", WriteScratchFile("late.mp3", late), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter().understands(c.path.c_str()), c.expected) << c.name;
  // A null path has to be answered like a missing file.
  EXPECT_EQ(Filter().understands(nullptr), 0);
}

// Separates two stages of a failing open. If the file itself cannot be opened, the proposed 100
// stays; once it is open, the block size has been adjusted to 28672 even though the content is
// then refused. Rate, bits and channels keep their starting -1 in both.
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

// Each frame decodes to 1152 stereo samples of 16 bits, 4608 bytes, so five give 23040. Both the
// estimate and the delivery must be exact, and probe and open must agree on the same file.
TEST(Open, StreamShorterThanTheScanOpensWithItsFrames) {
  const std::string path = WriteScratchFile("five.mp3", FirstFrames(Cbr(44100, 2, 128), 5));
  EXPECT_EQ(Filter().understands(path.c_str()), 1);
  OpenInput in(path);
  ASSERT_NE(in.handle, nullptr);
  EXPECT_EQ(Filter().fileSize(in.handle), 5 * 4608);
  EXPECT_EQ(in.ReadAll(28672).size(), 5u * 4608);
}

// The same rule as in the unit test of AdjustBlockSize, seen through the pointer the host passes
// in. One file is enough because the proposal alone decides the result.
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

// Covers the nine sample rates of MPEG 1, 2 and 2.5, each in mono and stereo. The rates below
// 16000 Hz are coded at 16 kbit/s, the others at 64.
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

// "keep" and the cursor value 5 are marks: if an export wrote to the caller's memory before it
// checked the handle, one of them would change.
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
  // Has no result to check; the test passes if the call returns.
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
  // Only ever grows the file; a size of 0 keeps the length the stream has.
  if (file.size() < size) file.resize(size, 0);
  WriteBE16(file.data() + 42, delay);
  WriteBE16(file.data() + 44, quality);
  // Has to come after the resize, because the field takes the final length of the file.
  WriteBE32(file.data() + 46, static_cast<uint32_t>(file.size()));
  WriteBE32(file.data() + 50, frames);
  return file;
}

// Goes through the whole path from file bytes to text, where the unit test of FormatOptionsText
// starts from ready values. Only the first header is patched, so that is the one the mode line
// must come from.
TEST(OptionsString, ExactTexts) {
  std::vector<uint8_t> plain = Cbr(44100, 2, 128);
  // Clears mode and extension, whichever the encoder chose, so that WithMode starts from a known
  // header.
  plain[3] &= 0x0F;  // stereo
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  // The scan's average is (160 + 7 * 128) / 8 = 132. It also serves the file shorter than its
  // delay: 20 frames are 23040 samples, fewer than the delay of 32767, so there is no playing time
  // to compute a bitrate from. A header claiming 1000 frames in a small file is ignored
  // altogether, and with it the VBR form.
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
      {"VBRI of frames the file cannot hold", VbriFile(1000, 576, 70, 0), "MPEG Layer-3, 132 Kbps\n(Stereo)"},
  };
  for (const Case& c : cases) {
    OpenInput in(WriteScratchFile("text.mp3", c.bytes));
    ASSERT_NE(in.handle, nullptr) << c.name;
    EXPECT_EQ(OptionsText(in.handle), c.expected) << c.name;
  }
}

TEST(FileSize, VbriExampleAndClamps) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint16_t delay;
    size_t size;
    int32_t expected;  // -1: as for the file without its header
  };
  // The first size is 1000 * 4608 less 576 * 4. 0xFFC0 read as a signed 16-bit number is -64, and
  // a negative delay drops nothing. 20 frames hold 23040 samples, fewer than the delay of 30000,
  // so the size is 0.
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
      // Destroys only the tag and keeps length and frames, so the second open treats the file as a
      // plain stream. Equal sizes then show that the impossible header had no influence on the
      // estimate.
      std::memcpy(file.data() + kVbriTagOffset, "XXXX", 4);
      OpenInput without(WriteScratchFile("size_without.mp3", file));
      ASSERT_NE(without.handle, nullptr) << c.name;
      expected = Filter().fileSize(without.handle);
    }
    EXPECT_EQ(Filter().fileSize(in.handle), expected) << c.name;
  }
}

// Joins three things: the choices stored in the settings file, the properties of the source, and
// the line the open registers. The choices must be written before the file is opened, since the
// open is what derives the settings.
TEST(Settings, DerivedFromTheSourceAndRegistered) {
  const std::string settingsFile = zebtest::SettingsFileIn(zebtest::IniDir());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* choices[4];  // CBRQuality, AllowMidSide, AllowIntensity, Padding; null = absent
    const char* expected;
  };
  // The choices appear as fields 7, 8, 9 and 15 of the line. With none stored they are 0, 1, 1 and
  // 0, and a padding of 7 falls back to 0. The CRC shows as 1 in field 11. The VBRI source sets
  // field 4 to 1 and puts its own quality, 65, in field 5.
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
    // A null value deletes the key, so a case without choices really starts with none and does not
    // inherit those of the case before.
    for (int i = 0; i < 4; ++i) WritePrivateProfileStringA("MP3 Filter", keys[i], c.choices[i], settingsFile.c_str());
    OpenInput in(WriteScratchFile("settings.mp3", c.bytes));
    ASSERT_NE(in.handle, nullptr) << c.name;
    const int32_t key = Filter().options(in.handle);
    EXPECT_GT(key, 0) << c.name;
    EXPECT_EQ(ConfigurationOf(key), c.expected) << c.name << ", key " << key;
    char text[128];
    // The text export returns the same key as its result, so both ways to ask must agree.
    EXPECT_EQ(Filter().optionsString(in.handle, text), key) << c.name;
    // Opened while the first handle is still open.
    OpenInput again(WriteScratchFile("settings.mp3", c.bytes));
    EXPECT_EQ(Filter().options(again.handle), key) << c.name << ": an equal configuration gets the same key";
  }
  // A null key name removes the whole section, so that later tests do not run with the choices of
  // the last case.
  WritePrivateProfileStringA("MP3 Filter", nullptr, nullptr, settingsFile.c_str());
}

TEST(Read, SamePcmInEveryHostBlockSize) {
  const std::string path = WriteScratchFile("blocks.mp3", Cbr(44100, 2, 128, 1000));
  std::vector<uint8_t> reference;
  {
    // The scope closes this input before the file is opened again below.
    OpenInput in(path);
    reference = in.ReadAll(28672);
    // The length is an estimate and may miss the delivery by one stereo frame, 1152 * 4 = 4608
    // bytes, in either direction.
    EXPECT_LE(std::abs(static_cast<int32_t>(reference.size()) - Filter().fileSize(in.handle)), 1152 * 4)
        << "estimate " << Filter().fileSize(in.handle) << ", delivered " << reference.size();
  }
  ASSERT_GT(reference.size(), 0u);
  // Sizes 1 and 5 split the 4-byte sample frames, 4608 is one decoded frame, and 131072 spans
  // many. Data left over from a frame must be carried from one call to the next without loss.
  for (int32_t block : {1, 5, 4608, 28672, 131072}) {
    OpenInput in(path, block);
    std::vector<uint8_t> pcm = in.ReadAll(block);
    EXPECT_TRUE(pcm == reference) << "block " << block << ": " << pcm.size() << " bytes, reference "
                                  << reference.size();
    uint8_t byte = 0;
    // The end has to be stable: asking again gives 0 and not an error or old data. A count of 0
    // and a null buffer are answered in the same way.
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
  // The header frame is itself decoded to 1152 samples, so they are added to the delay to be
  // dropped together with the encoder's own.
  const int delay = stream.encoderDelay + 1152;
  std::vector<uint8_t> file = fixtures::WrapInVbri(stream.bytes, 44100, 2, delay, 80);
  // Plus one for the header frame, which the walk over the unwrapped stream does not see.
  const int32_t frames = static_cast<int32_t>(zebtest::WalkFrames(stream.bytes).headers.size()) + 1;
  OpenInput in(WriteScratchFile("vbri.mp3", file));
  ASSERT_NE(in.handle, nullptr);
  // The two additions for the header frame cancel out. 100 coded frames and an encoder delay of
  // 576 would give 101 * 1152 - 1728 = 114624 sample frames, or 458496 bytes.
  const int32_t expected = (frames * 1152 - delay) * 4;
  // Unlike the estimate of a constant bitrate stream, this one has no tolerance: a header with
  // frame count and delay determines the length exactly.
  EXPECT_EQ(Filter().fileSize(in.handle), expected);
  EXPECT_EQ(static_cast<int32_t>(in.ReadAll(30000).size()), expected) << frames << " frames, delay " << delay;
}

// The questions and the tag data need the same open file as the audio. Anything they move, such as
// a file position or decoded data still waiting, would make the rest differ from the straight
// read.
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
  // A mono frame decodes to 2304 bytes, so 10000 ends inside the fifth frame and part of it is
  // still waiting while the questions are asked.
  ASSERT_EQ(Filter().readInput(in.handle, pcm.data(), 10000), 10000);
  char text[128];
  char data[64];
  SpecialDataRecord record = {};
  // The record carries only a pointer to its data, so the caller has to supply the buffer before
  // the first call.
  record.data = data;
  Filter().fileSize(in.handle);
  Filter().optionsString(in.handle, text);
  Filter().options(in.handle);
  // Runs the sequence to its end, which is reported by 0.
  for (int32_t more = Filter().firstSpecial(in.handle, &record); more;) more = Filter().nextSpecial(in.handle, &record);
  std::vector<uint8_t> rest = in.ReadAll(28672);
  pcm.insert(pcm.end(), rest.begin(), rest.end());
  EXPECT_TRUE(pcm == straight) << pcm.size() << " bytes, straight " << straight.size();
}

// Busy blocks in every heap of the process.
size_t BusyHeapBlocks() {
  HANDLE heaps[64];
  // Returns the number of heaps in the process even when it exceeds the array; the loop below
  // therefore checks against 64 as well.
  DWORD count = GetProcessHeaps(64, heaps);
  size_t busy = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    // The walk starts at the first block only if the entry is zeroed; after that HeapWalk
    // continues from the entry it filled in.
    PROCESS_HEAP_ENTRY entry = {};
    // Keeps other threads from changing the heap during the walk.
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
  // The first read comes before the baseline, so blocks that are allocated once at the start of
  // decoding are not counted as growth.
  Filter().readInput(in.handle, buffer.data(), static_cast<int32_t>(buffer.size()));
  const size_t before = BusyHeapBlocks();
  ASSERT_GT(before, 0u) << "the heap walk sees nothing";
  size_t most = before;
  int32_t total = 0;
  for (int32_t n; (n = Filter().readInput(in.handle, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
    total += n;
    // Looks between the calls only: a block that is taken and released within one read does not
    // show.
    size_t now = BusyHeapBlocks();
    if (now > most) most = now;
  }
  // Makes sure the loop did real work: 100000 bytes are more than 21 reads of one frame each. With
  // an early end the comparison below would prove nothing.
  EXPECT_GT(total, 100000);
  EXPECT_EQ(most, before) << "busy heap blocks rose from " << before << " to " << most << " while reading";
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the module delivers for a stream on its own.
std::vector<uint8_t> DeliveredAlone(const std::string& name, const std::vector<uint8_t>& stream) {
  // Writes the stream under its own name, so the result can serve as reference for a file that
  // contains the same stream with something behind it.
  OpenInput in(WriteScratchFile(name, stream));
  return in.ReadAll(28672);
}

// The handle reported one rate and channel count at open, and a host cannot learn of a change
// later. So the delivery has to equal that of the first part alone, with nothing of the second
// part and nothing missing before it.
TEST(Read, AudioEndsWhereTheFormatChanges) {
  const std::vector<uint8_t> first = Cbr(44100, 2, 128, 1000);
  const std::vector<uint8_t> alone = DeliveredAlone("change-first.mp3", first);
  ASSERT_GT(alone.size(), 0u);
  struct Case {
    const char* name;
    std::vector<uint8_t> second;
  };
  // One case changes rate and channels together, the other the rate alone; either has to end the
  // audio.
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
  const std::string path = zebtest::ScratchPath(name);
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The path is returned even if nothing could be written; the test then stops where it checks the
  // handle.
  if (f == INVALID_HANDLE_VALUE) return path;
  DWORD written = 0;
  WriteFile(f, part.data(), static_cast<DWORD>(part.size()), &written, nullptr);
  LARGE_INTEGER at;
  // The position at which the second part begins. SetEndOfFile stretches the file to this point
  // and leaves the file pointer there, so the second write lands directly behind the zeros.
  at.QuadPart = static_cast<LONGLONG>(part.size() + zeros);
  SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
  SetEndOfFile(f);
  WriteFile(f, part.data(), static_cast<DWORD>(part.size()), &written, nullptr);
  CloseHandle(f);
  return path;
}

// Tests both sides of a limit on the search for the next frame: 64 KB of zeros are passed over and
// both parts are heard, while 512 MB end the audio after the first part. In neither case may a
// single call take 3 seconds.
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
      // Measures each call on its own, since a host waits for one read at a time and a total would
      // hide a single slow one.
      longest = std::max(longest, GetTickCount64() - t0);
      // A negative result adds nothing here, and the test for a short block then ends the loop.
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
      if (n < static_cast<int32_t>(buffer.size())) break;
    }
    EXPECT_LT(longest, 3000u) << c.name << ": the longest read call took " << longest << " ms";
    // Zeros behind the last frame of the first part cost it nothing; joined, both parts decode as one stream.
    EXPECT_LE(pcm.size(), c.expected) << c.name;
    // Up to three frames of 4608 bytes may be missing, 13824 bytes in all; more than expected is
    // not allowed.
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
    // If the conversion changed nothing, the test would compare a stream with itself and pass
    // without meaning.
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
    // Text and estimate are taken before the first read, so they show what the open alone found
    // out about a stream whose headers carry no bitrate.
    const std::string text = OptionsText(in.handle);
    const int32_t estimate = Filter().fileSize(in.handle);
    const std::vector<uint8_t> got = in.ReadAll(16384);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "PCM differs from the coded stream's";
    // The tolerance is one frame in bytes: 4608 in stereo, 2304 in mono. The size is made signed
    // first, because an unsigned difference would wrap when less arrives than estimated.
    EXPECT_LE(std::abs(static_cast<int64_t>(got.size()) - estimate), 1152 * 2 * c.channels)
        << "estimate " << estimate << ", delivered " << got.size();
    // Compares up to the newline only.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.text) << "options text " << text;
  }
}

}  // namespace
