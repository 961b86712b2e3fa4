// The WAV reader and writer: headers of every shape flthost takes, cut files,
// block-by-block reading, patched sizes; natively also against files sox
// writes and judged by soxi.
#include "host/wav_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/byteorder.h"
#include "tests/formats/tool_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a path in the folder named by ZEB_TEST_TMP, or in the relative folder wav_file_test when
// the variable is unset. Tests reuse fixed names such as shape.wav, so each case overwrites the
// file of the case before it.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("ZEB_TEST_TMP");
  std::string folder = dir != nullptr ? dir : "wav_file_test";
#ifdef _WIN32
  // Without a drive letter Windows takes a leading slash as the root of the current drive, so
  // "/tmp/t" has to become "Z:/tmp/t".
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // wine maps / as drive Z:
#endif
  // Succeeds as well when the folder exists. Only the folder is made, not one inside name; the
  // writer test needs "no such folder/x.wav" to stay impossible to create.
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before a reader opens it. Opening truncates, so a short case keeps no tail of a longer one.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(Bytes* b, const char* id) { b->insert(b->end(), id, id + 4); }
// Grows first, then steps back from the last byte to the first of the two new ones; the pointer is
// taken after the resize because that may move the storage.
void Put16(Bytes* b, uint16_t v) {
  b->resize(b->size() + 2);
  WriteLE16(&b->back() - 1, v);
}
// As Put16, with back() - 3 as the first of four new bytes.
void Put32(Bytes* b, uint32_t v) {
  b->resize(b->size() + 4);
  WriteLE32(&b->back() - 3, v);
}

// A chunk with its header; an odd body gets its pad byte.
Bytes Chunk(const char* id, const Bytes& body, uint32_t announced) {
  // The announced length is separate from the body so that a case can claim more than it holds.
  // The pad byte is not part of it: a body of 1001 bytes announces 1001 and takes 8 + 1001 + 1 =
  // 1010 bytes in the file.
  Bytes c;
  Put(&c, id);
  Put32(&c, announced);
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) c.push_back(0);
  return c;
}
Bytes Chunk(const char* id, const Bytes& body) { return Chunk(id, body, static_cast<uint32_t>(body.size())); }

// Gives the 16-byte body of a plain format chunk, or 40 bytes with the extensible tag. The derived
// fields follow from the arguments: 44100 Hz, 2 channels and 16 bits give 176400 bytes per second
// and 4 bytes per sample frame.
Bytes FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subformat = 0) {
  Bytes f;
  Put16(&f, tag);
  Put16(&f, channels);
  Put32(&f, rate);
  Put32(&f, rate * channels * bits / 8);
  Put16(&f, static_cast<uint16_t>(channels * bits / 8));
  Put16(&f, bits);
  if (tag == kWavExtensible) {
    // Counts the bytes behind this field: 2 for the valid bits, 4 for the speaker mask and 16 for
    // the subformat GUID.
    Put16(&f, 22);
    Put16(&f, bits);
    // Speaker mask: 3 is front left plus front right, 4 is front centre.
    Put32(&f, channels == 2 ? 3 : 4);
    // The first two bytes of the GUID hold the real format tag; the fixed tail supplies the other
    // 14.
    Put16(&f, subformat);
    const uint8_t guidTail[] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), guidTail, guidTail + sizeof guidTail);
  }
  return f;
}

// The RIFF length covers "WAVE" and the chunks but not the 8 bytes of "RIFF" and the length
// itself.
Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body;
  Put(&body, "WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes file;
  Put(&file, "RIFF");
  Put32(&file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The step of 7 is odd, so 256 neighbouring bytes all differ. Data shifted, dropped or repeated by
// anything but a multiple of 256 bytes therefore shows in a comparison.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Everything a reader hands out, in blocks of block bytes.
Bytes ReadAllData(WavReader* reader, size_t block) {
  Bytes data;
  Bytes buffer(block);
  // Relies on Read returning 0 at the end of the data; got may be less than block, so only that
  // many bytes are appended.
  for (size_t got; (got = reader->Read(buffer.data(), block)) > 0;) data.insert(data.end(), buffer.begin(), buffer.begin() + got);
  return data;
}

TEST(WavReader, HeadersOfEveryShape) {
  // 4000 bytes are whole sample frames for all the frame sizes used below (2, 4 and 8 bytes), so
  // nothing is cut unless a case means it.
  const Bytes pcm = Counting(4000);
  const Bytes odd = Counting(4001);  // not whole sample frames
  struct Case {
    const char* what;
    Bytes file;
    WavStatus status;
    uint16_t tag = 0, channels = 0, bits = 0;  // of the files that open
    uint32_t rate = 0;
    Bytes data = {};
  };
  // Failing cases stop at the status and leave the other fields at their defaults. With odd, 4001
  // bytes at 4 per frame hold 1000 whole frames, so 4000 come out. A format chunk of 14 bytes is
  // below the 16 that its fields need and counts as absent.
  const Case cases[] = {
      {"16-bit stereo", Riff({Chunk("fmt ", FormatBody(1, 2, 44100, 16)), Chunk("data", pcm)}), WavStatus::Ok, 1, 2,
       16, 44100, pcm},
      {"float mono", Riff({Chunk("fmt ", FormatBody(3, 1, 22050, 32)), Chunk("data", pcm)}), WavStatus::Ok, 3, 1, 32,
       22050, pcm},
      {"extensible takes its subformat",
       Riff({Chunk("fmt ", FormatBody(kWavExtensible, 2, 48000, 32, 3)), Chunk("data", pcm)}), WavStatus::Ok, 3, 2,
       32, 48000, pcm},
      {"chunks before and between, odd-sized",
       Riff({Chunk("LIST", Counting(11)), Chunk("fmt ", FormatBody(1, 1, 8000, 16)), Chunk("fact", Counting(3)),
             Chunk("data", pcm)}),
       WavStatus::Ok, 1, 1, 16, 8000, pcm},
      {"fmt behind data", Riff({Chunk("data", pcm), Chunk("fmt ", FormatBody(1, 2, 32000, 16))}), WavStatus::Ok, 1, 2,
       16, 32000, pcm},
      {"the last data chunk counts",
       Riff({Chunk("fmt ", FormatBody(1, 2, 44100, 16)), Chunk("data", Counting(8)), Chunk("data", pcm)}),
       WavStatus::Ok, 1, 2, 16, 44100, pcm},
      {"data cut to whole frames", Riff({Chunk("fmt ", FormatBody(1, 2, 44100, 16)), Chunk("data", odd)}),
       WavStatus::Ok, 1, 2, 16, 44100, Bytes(odd.begin(), odd.begin() + 4000)},
      {"data announced past the end keeps what is there",
       Riff({Chunk("fmt ", FormatBody(1, 1, 44100, 16)), Chunk("data", pcm, 1u << 30)}), WavStatus::Ok, 1, 1, 16,
       44100, pcm},
      {"fmt shorter than its fields", Riff({Chunk("fmt ", Counting(14)), Chunk("data", pcm)}),
       WavStatus::NoFormatChunk},
      {"no fmt", Riff({Chunk("data", pcm)}), WavStatus::NoFormatChunk},
      {"no data", Riff({Chunk("fmt ", FormatBody(1, 2, 44100, 16))}), WavStatus::NoDataChunk},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, WavStatus::NotRiffWave},
      {"not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, WavStatus::NotRiffWave},
      {"empty", Bytes{}, WavStatus::NotRiffWave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("shape.wav");
    WriteFile(path, c.file);
    WavReader reader;
    ASSERT_EQ(reader.Open(path), c.status);
    // The format and data checks make sense only for a file that opened.
    if (c.status != WavStatus::Ok) continue;
    EXPECT_EQ(reader.format().formatTag, c.tag);
    EXPECT_EQ(reader.format().channels, c.channels);
    EXPECT_EQ(reader.format().sampleRate, c.rate);
    EXPECT_EQ(reader.format().bitsPerSample, c.bits);
    EXPECT_EQ(reader.dataBytes(), c.data.size());
    // 1000 divides 4000 exactly, so the end shows as a separate Read that returns 0 and not as a
    // short block.
    EXPECT_EQ(ReadAllData(&reader, 1000), c.data);
    EXPECT_EQ(reader.Read(nullptr, 0), 0u);
  }
  WavReader missing;
  EXPECT_EQ(missing.Open(TempPath("no such file.wav")), WavStatus::CannotOpen);
  EXPECT_EQ(missing.Read(nullptr, 100), 0u) << "a reader that did not open hands out nothing";
}

// Every length of a file from 0 to whole: a result, never a read past the end,
// and the data it hands out is a head of the whole file's data.
TEST(WavReader, TruncationSweep) {
  // The whole file has 462 bytes: 12 of RIFF header, 18 for LIST with its pad, 24 for the format
  // chunk, 8 of data header and 400 of data.
  const Bytes pcm = Counting(400);
  const Bytes whole = Riff({Chunk("LIST", Counting(9)), Chunk("fmt ", FormatBody(1, 2, 44100, 16)), Chunk("data", pcm)});
  const std::string path = TempPath("cut.wav");
  for (size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    WriteFile(path, Bytes(whole.begin(), whole.begin() + n));
    WavReader reader;
    const WavStatus status = reader.Open(path);
    // Holds because data is the last chunk and its even length needs no pad: 462 - 400 = 62. A cut
    // at exactly 62 opens with no data at all.
    const size_t dataStart = whole.size() - pcm.size();
    if (n < dataStart) {
      EXPECT_NE(status, WavStatus::Ok);
      continue;
    }
    ASSERT_EQ(status, WavStatus::Ok);
    // Blocks of 7 bytes never match the 4-byte frames, so reads begin and end inside a frame.
    const Bytes data = ReadAllData(&reader, 7);
    // Whole frames only: a cut at 65 leaves 3 bytes and gives 0, a cut at 66 gives 4.
    EXPECT_EQ(data.size(), (n - dataStart) / 4 * 4);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), pcm.begin()));
  }
}

TEST(WavWriter, HeaderBlocksThenSizes) {
  struct Case {
    const char* what;
    WavFormat format;
    size_t bytes;
  };
  const Case cases[] = {
      {"16-bit stereo", {kWavPcm, 2, 44100, 16}, 40000},
      {"float mono", {kWavFloat, 1, 8000, 32}, 4096},
      {"odd length is padded", {kWavPcm, 1, 22050, 8}, 1001},
      {"no data", {kWavPcm, 2, 48000, 16}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("written.wav");
    const Bytes pcm = Counting(c.bytes);
    WavWriter writer;
    ASSERT_TRUE(writer.Create(path, c.format));
    // 333 is odd, so pieces end in the middle of a sample and the writer has to join them
    // unchanged. The last piece is the remainder: 40 bytes of 40000, 2 of 1001. With no data Write
    // is not called at all.
    for (size_t at = 0; at < pcm.size(); at += 333)
      ASSERT_TRUE(writer.Write(pcm.data() + at, std::min<size_t>(333, pcm.size() - at)));
    // The file is compared only after Finish, when the sizes in the header have to match the data
    // written.
    ASSERT_TRUE(writer.Finish());

    // Built by the test's own helpers, so the writer is not judged by the reader alone. For 1001
    // bytes the data chunk announces 1001, a pad byte follows, and the RIFF length is 4 + 24 + 8 +
    // 1001 + 1 = 1038.
    Bytes expected =
        Riff({Chunk("fmt ", FormatBody(c.format.formatTag, c.format.channels, c.format.sampleRate,
                                       c.format.bitsPerSample)),
              Chunk("data", pcm)});
    EXPECT_EQ(ReadFile(path), expected);
    WavReader reader;
    ASSERT_EQ(reader.Open(path), WavStatus::Ok);
    EXPECT_EQ(ReadAllData(&reader, 4096), pcm);
  }
  // After a failed Create the writer must refuse both Write and Finish.
  WavWriter nowhere;
  EXPECT_FALSE(nowhere.Create(TempPath("no such folder/x.wav"), {kWavPcm, 1, 8000, 16}));
  EXPECT_FALSE(nowhere.Write("ab", 2));
  EXPECT_FALSE(nowhere.Finish());
}

#ifndef _WIN32
// sox writes the files; our reader must see what soxi sees, and sox's raw
// samples must be our data bytes. Our writer's files are read back by soxi.
TEST(WavTools, SoxFilesAndSoxiJudge) {
  struct Case {
    const char* what;
    std::string soxArgs;
    uint16_t tag, channels, bits;
  };
  // The three-channel file is expected to report plain PCM because the reader replaces the
  // extensible tag by its subformat.
  const Case cases[] = {
      {"16-bit stereo", "-r 44100 -c 2 -b 16", kWavPcm, 2, 16},
      {"float mono", "-r 22050 -c 1 -e floating-point -b 32", kWavFloat, 1, 32},
      {"extensible 16-bit, three channels", "-r 32000 -c 3 -b 16", kWavPcm, 3, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = TempPath("sox.wav");
    const std::string raw = TempPath("sox.raw");
    ASSERT_TRUE(tooltest::Run("sox -n " + c.soxArgs + " '" + wav + "' synth 0.3 sine 440"));
    // The raw output is the samples without a header, in the encoding of the input, so it can be
    // compared byte for byte.
    ASSERT_TRUE(tooltest::Run("sox '" + wav + "' -t raw '" + raw + "'"));
    WavReader reader;
    ASSERT_EQ(reader.Open(wav), WavStatus::Ok);
    EXPECT_EQ(reader.format().formatTag, c.tag);
    EXPECT_EQ(reader.format().channels, c.channels);
    EXPECT_EQ(reader.format().bitsPerSample, c.bits);
    // soxi ends its answer with a newline, which the expected text needs too.
    EXPECT_EQ(std::to_string(reader.format().sampleRate) + "\n", tooltest::Capture("soxi -r '" + wav + "'"));
    EXPECT_EQ(ReadAllData(&reader, 999), ReadFile(raw));
  }

  const std::string written = TempPath("ours.wav");
  WavWriter writer;
  ASSERT_TRUE(writer.Create(written, {kWavPcm, 2, 16000, 16}));
  // One second: 16000 sample frames of 4 bytes. That is why the rate and the sample count soxi
  // prints below are the same number.
  const Bytes pcm = Counting(16000 * 4);
  ASSERT_TRUE(writer.Write(pcm.data(), pcm.size()));
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(tooltest::Capture("soxi -r '" + written + "'"), "16000\n");
  EXPECT_EQ(tooltest::Capture("soxi -c '" + written + "'"), "2\n");
  EXPECT_EQ(tooltest::Capture("soxi -s '" + written + "'"), "16000\n");
}
#endif

}  // namespace
