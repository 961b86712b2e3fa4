/*
 * Reads a 16-bit WAV into memory, encodes or decodes in fixed-size blocks and hands the output to
 * a caller's sink, which can stop the work by returning false. An encode runs in a set order:
 * ReadWav gives the rate and channels, ToolEncodeSettings turns them into LameSettings,
 * ConfigureLame applies those to the handle, and EncodeBlocks feeds and then flushes it. The
 * handles stay the caller's to create and close. RunEngineTool picks the command from argv and
 * calls the tool's own encode or decode function.
 */
#include "bench/engine_work.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engines/library_quality.h"
#include "host/wav_file.h"

namespace zebbench {

bool ReadWav(const char* path, WavData* wav) {
  WavReader reader;
  if (reader.Open(path) != WavStatus::Ok) {
    std::fprintf(stderr, "%s: not a WAV file with fmt and data chunks\n", path);
    return false;
  }
  const WavFormat& format = reader.format();
  if (format.formatTag != kWavPcm || format.bitsPerSample != 16) {
    std::fprintf(stderr, "%s: only 16-bit PCM WAV is read\n", path);
    return false;
  }
  wav->sampleRate = static_cast<int32_t>(format.sampleRate);
  wav->channels = static_cast<int16_t>(format.channels);
  wav->pcm.resize(static_cast<size_t>(reader.dataBytes()));
  // Shrinks the buffer to the count Read returns, so a data chunk cut short leaves no zero-filled
  // tail to be encoded as silence.
  wav->pcm.resize(reader.Read(wav->pcm.data(), wav->pcm.size()));
  return true;
}

LameSettings ToolEncodeSettings(int32_t rate, int32_t channels, int32_t kbps, int32_t quality) {
  LameSettings s{};
  s.inputRate = rate;
  s.inputChannels = channels;
  s.outputRate = rate;
  s.outputChannels = channels;
  s.bitrate = kbps * 1000;
  s.quality = quality;
  s.jointStereo = true;
  s.originalBit = true;  // the command-line tool's default
  return s;
}

bool ConfigureLame(lame_t lame, const LameSettings& s) {
  lame_set_in_samplerate(lame, s.inputRate);
  lame_set_num_channels(lame, s.inputChannels);
  lame_set_out_samplerate(lame, s.outputRate);
  // One output channel wins over jointStereo, which ToolEncodeSettings sets for mono files too.
  lame_set_mode(lame, s.outputChannels == 1 ? MONO : s.jointStereo ? JOINT_STEREO : STEREO);
  if (s.vbrQuality == 0) {
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, s.bitrate / 1000);
  } else {
    lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, LibraryVbrQuality(s.vbrQuality));
  }
  lame_set_quality(lame, s.quality);
  if (s.lowpass > 0) lame_set_lowpassfreq(lame, s.lowpass);
  lame_set_error_protection(lame, s.crc);
  lame_set_copyright(lame, s.copyrightBit);
  lame_set_original(lame, s.originalBit);
  lame_set_extension(lame, s.privateBit);
  // With the tag on, LAME puts a placeholder frame first that has to be rewritten at the end,
  // which an append-only sink cannot do.
  lame_set_bWriteVbrTag(lame, 0);
  return lame_init_params(lame) == 0;
}

bool EncodeBlocks(lame_t lame, int32_t channels, const uint8_t* pcm, size_t bytes, int32_t blockSize, int loops,
                  OutputSink sink, void* context) {
  const size_t frameBytes = 2 * static_cast<size_t>(channels);
  // blockSize must be a multiple of frameBytes, because the loop advances by blockSize while
  // samples rounds down. For stereo and 16384 bytes, maxSamples is 4096 and the buffer 4096 * 5 /
  // 4 + 7200 = 12320 bytes, LAME's worst case for one call.
  const int maxSamples = blockSize / static_cast<int>(frameBytes);
  std::vector<uint8_t> mp3(static_cast<size_t>(maxSamples) * 5 / 4 + 7200);
  bool ok = true;
  for (int loop = 0; ok && loop < loops; ++loop) {
    for (size_t at = 0; ok && at < bytes; at += static_cast<size_t>(blockSize)) {
      const size_t take = std::min(bytes - at, static_cast<size_t>(blockSize));
      const int samples = static_cast<int>(take / frameBytes);
      const short* block = reinterpret_cast<const short*>(pcm + at);
      // The interleaved call expects two channels, so mono goes through the two-pointer call with
      // the same block as left and right.
      const int made =
          channels == 1 ? lame_encode_buffer(lame, block, block, samples, mp3.data(), static_cast<int>(mp3.size()))
                        : lame_encode_buffer_interleaved(lame, const_cast<short*>(block), samples, mp3.data(),
                                                         static_cast<int>(mp3.size()));
      ok = made >= 0 && sink(context, mp3.data(), static_cast<size_t>(made));
    }
  }
  if (ok) {
    const int made = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    ok = made >= 0 && sink(context, mp3.data(), static_cast<size_t>(made));
  }
  return ok;
}

bool DecodeBlocks(mpg123_handle* handle, int32_t blockSize, OutputSink sink, void* context) {
  std::vector<uint8_t> block(static_cast<size_t>(blockSize));
  for (;;) {
    size_t done = 0;
    const int status = mpg123_read(handle, block.data(), block.size(), &done);
    // The sink gets the bytes before the status is looked at, since a read that reports something
    // other than MPG123_OK can still carry PCM.
    if (!sink(context, block.data(), done)) return false;
    if (status == MPG123_DONE) return true;
    if (status != MPG123_OK && status != MPG123_NEW_FORMAT) return false;
  }
}

int RunEngineTool(const EngineTool& tool, int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "nop") return 0;
  if (command == "info") {
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    std::printf("mpg123 decoder %s; lame %s\n", handle != nullptr ? mpg123_current_decoder(handle) : "none",
                get_lame_version());
    if (handle != nullptr) mpg123_delete(handle);
    return 0;
  }
  // argc counts the program name and the command, so four arguments make 6; a wrong count falls
  // through to the usage text and exit code 2.
  if (command == "encode" && argc == 6) return tool.encode(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (command == "decode" && argc == 4) return tool.decode(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s encode <in.wav> <out.mp3> <kbit/s> <quality> | decode <in.mp3> <out.pcm> | nop | info\n",
               tool.name);
  return 2;
}

}  // namespace zebbench
