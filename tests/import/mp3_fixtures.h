// MP3 streams made in the test run with the encoding library, and the frame
// splitting needed to wrap one in a VBRI header frame.
#pragma once

#include <lame/lame.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/frame_header.h"
#include "formats/vbri.h"
#include "tests/common/frames.h"
#include "tests/common/test_signal.h"

namespace fixtures {

struct Mp3Options {
  int rate = 44100;
  int channels = 2;
  int bitrate = 128;    // kbit/s, constant bitrate
  int vbrQuality = 0;   // 0..9 for the library's VBR (0 = constant bitrate)
  bool vbr = false;
  bool crc = false;
  bool xing = false;  // a Xing/Info frame with the LAME tag ahead of the audio
  int milliseconds = 1000;
  // Loudness over the length, one factor per equal stretch (1 = the test
  // signal as it is); empty: 1 throughout.
  std::vector<double> loudness;
};

struct Mp3Stream {
  std::vector<uint8_t> bytes;
  int encoderDelay = 0;
};

// A bare stream of frames (no tags), with or without the Xing/Info frame.
inline Mp3Stream EncodeMp3(const Mp3Options& o) {
  Mp3Stream out;
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, o.rate);
  lame_set_out_samplerate(gf, o.rate);
  lame_set_num_channels(gf, o.channels);
  lame_set_mode(gf, o.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_error_protection(gf, o.crc ? 1 : 0);
  lame_set_bWriteVbrTag(gf, o.xing ? 1 : 0);
  if (o.vbr) {
    lame_set_VBR(gf, vbr_mtrh);
    lame_set_VBR_q(gf, o.vbrQuality);
  } else {
    lame_set_brate(gf, o.bitrate);
  }
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    return out;
  }
  std::vector<int16_t> pcm =
      zebtest::TestSignal(o.rate, o.channels, static_cast<int>(static_cast<int64_t>(o.rate) * o.milliseconds / 1000));
  const int frames = static_cast<int>(pcm.size() / o.channels);
  if (!o.loudness.empty()) {
    for (size_t i = 0; i < pcm.size(); ++i) {
      const size_t stretch = i / static_cast<size_t>(o.channels) * o.loudness.size() / static_cast<size_t>(frames);
      pcm[i] = static_cast<int16_t>(pcm[i] * o.loudness[stretch]);
    }
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(frames) * 5 / 4 + 7200 + 16384);
  int n = o.channels == 1 ? lame_encode_buffer(gf, pcm.data(), pcm.data(), frames, buffer.data(),
                                               static_cast<int>(buffer.size()))
                          : lame_encode_buffer_interleaved(gf, pcm.data(), frames, buffer.data(),
                                                           static_cast<int>(buffer.size()));
  if (n > 0) out.bytes.assign(buffer.begin(), buffer.begin() + n);
  n = lame_encode_flush(gf, buffer.data(), static_cast<int>(buffer.size()));
  if (n > 0) out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + n);
  out.encoderDelay = lame_get_encoder_delay(gf);
  if (o.xing) {
    // The library leaves a placeholder frame at the start and hands the finished one over at the end.
    size_t length = lame_get_lametag_frame(gf, buffer.data(), buffer.size());
    if (length > 0 && length <= out.bytes.size()) std::copy(buffer.begin(), buffer.begin() + length, out.bytes.begin());
  }
  lame_close(gf);
  return out;
}

// An ID3v2.4 tag of bodyBytes zero bytes.
inline std::vector<uint8_t> Id3v2Tag(uint32_t bodyBytes) {
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((bodyBytes >> shift) & 0x7F));
  tag.resize(10 + bodyBytes, 0);
  return tag;
}

// The stream behind a VBRI header frame, as a VBR save writes it; delay is the
// header's delay field (engine delay + samples per frame).
inline std::vector<uint8_t> WrapInVbri(const std::vector<uint8_t>& stream, int rate, int channels, int delay,
                                       int quality) {
  uint32_t length = VbriHeaderFrameLength(rate);
  VbriPositionTable table;
  VbriTableReset(&table, length);
  for (const FrameHeader& frame : zebtest::WalkFrames(stream).headers) VbriRecordAudioFrame(&table, frame.frameLength);
  VbriFrameParams params = {rate, channels, 0, 0, 0, delay, quality};
  std::vector<uint8_t> file(length);
  VbriBuildHeaderFrame(table, params, file.data(), file.size());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// A constant-bitrate stream of the given format, bitrate in kbit/s.
inline std::vector<uint8_t> Cbr(int rate, int channels, int bitrate, int milliseconds = 1000, bool crc = false) {
  Mp3Options o;
  o.rate = rate;
  o.channels = channels;
  o.bitrate = bitrate;
  o.crc = crc;
  o.milliseconds = milliseconds;
  return EncodeMp3(o).bytes;
}

}  // namespace fixtures
