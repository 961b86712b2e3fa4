// Decoder engine over libmpg123 in feed mode, one frame per call through its
// frame-by-frame interface, so that every frame's raw bytes can be checked
// (CRC, bit reservoir) before it is decoded.
#include "engines/decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "formats/frame_header.h"

namespace {

constexpr uint32_t kDecoderSignature = 0x4C334443;  // "L3DC"
// The most PCM one Layer III frame yields: 1152 samples x 2 channels x 2 bytes.
constexpr uint32_t kMaxFramePcm = 1152 * 2 * 2;
// Bounds the reservoir count; a back pointer reaches at most 511 bytes.
constexpr uint32_t kReservoirCap = 1 << 16;

}  // namespace

struct Decoder {
  uint32_t signature;
  mpg123_handle* handle;
  bool endOfInput;
  DecoderFrameRecord info;
  // Main-data bytes the frames decoded so far left for the next frame's back pointer.
  uint32_t reservoir;
  // PCM of the last frame that did not fit the caller's capacity.
  uint8_t pending[kMaxFramePcm];
  uint32_t pendingStart;
  uint32_t pendingCount;
  // ID3v2 tags at the start are dropped here: the library would want a whole
  // tag in its buffer, and a tag with a picture is far larger than 8192 bytes.
  uint8_t tagHead[10];
  uint32_t tagHeadCount;
  uint32_t tagSkip;   // bytes of the current tag still to drop
  bool pastTags;      // the stream's first non-tag byte has been seen
};

namespace {

// Live instances: a pointer is looked up before it is ever dereferenced.
std::set<const Decoder*>& LiveDecoders() {
  static std::set<const Decoder*> live;
  return live;
}

Decoder* Checked(Decoder* instance) {
  if (instance == nullptr || LiveDecoders().count(instance) == 0) return nullptr;
  return instance->signature == kDecoderSignature ? instance : nullptr;
}

DecoderStatus FromLibraryError(mpg123_handle* handle, int result) {
  const int code = result == MPG123_ERR && handle != nullptr ? mpg123_errcode(handle) : result;
  if (code == MPG123_OUT_OF_MEM) return kDecoderOutOfMemory;
  return kDecoderBadStream;
}

// CRC-16 (polynomial 0x8005, start 0xFFFF) over header bytes 2-3 and the side
// information: the bits a Layer III CRC protects.
uint16_t Layer3Crc(const uint8_t header[4], const uint8_t* sideInfo, size_t sideInfoSize) {
  uint32_t crc = 0xFFFF;
  auto feed = [&crc](uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
      crc = (crc << 1) & 0xFFFF;
      if (top) crc ^= 0x8005;
    }
  };
  feed(header[2]);
  feed(header[3]);
  for (size_t i = 0; i < sideInfoSize; ++i) feed(sideInfo[i]);
  return static_cast<uint16_t>(crc);
}

// Checks a parsed frame before decoding: false when its CRC does not match or
// its main data reaches back further than the frames before it provided.
bool FrameIsWhole(Decoder* d, const FrameHeader& h, const uint8_t header[4], const uint8_t* body, size_t bodyBytes) {
  const size_t crcBytes = h.crcProtected ? kFrameCrcSize : 0;
  if (bodyBytes < crcBytes + static_cast<size_t>(h.sideInfoSize)) {
    d->reservoir = 0;
    return false;
  }
  const uint8_t* side = body + crcBytes;
  bool whole = true;
  if (h.crcProtected && Layer3Crc(header, side, h.sideInfoSize) != ReadBE16(body)) whole = false;
  // main_data_begin: 9 bits in MPEG-1 side information, 8 bits otherwise.
  const uint32_t back = h.version == MpegVersion::Mpeg1 ? (static_cast<uint32_t>(side[0]) << 1) | (side[1] >> 7) : side[0];
  if (back > d->reservoir) whole = false;
  const size_t mainData = bodyBytes - crcBytes - h.sideInfoSize;
  d->reservoir = static_cast<uint32_t>(std::min<size_t>(kReservoirCap, d->reservoir + mainData));
  return whole;
}

uint32_t Deliver(Decoder* d, uint8_t* pcm, uint32_t capacity) {
  const uint32_t n = std::min(capacity, d->pendingCount);
  if (n > 0) std::memcpy(pcm, d->pending + d->pendingStart, n);
  d->pendingStart += n;
  d->pendingCount -= n;
  return n;
}

}  // namespace

DecoderStatus DecoderCreate(Decoder** instance, int32_t, int32_t, int32_t) {
  if (instance == nullptr) return kDecoderFailure;
  *instance = nullptr;
  // Harmless to repeat; needed by older library versions.
  if (mpg123_init() != MPG123_OK) return kDecoderFailure;
  Decoder* d = new (std::nothrow) Decoder{};
  if (d == nullptr) return kDecoderOutOfMemory;
  int error = MPG123_OK;
  d->handle = mpg123_new(nullptr, &error);
  if (d->handle == nullptr) {
    delete d;
    return error == MPG123_OUT_OF_MEM ? kDecoderOutOfMemory : kDecoderFailure;
  }
  // 16-bit output at the coded rate and channel count, whatever the stream.
  bool ok = mpg123_param(d->handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0) == MPG123_OK;
  // Junk before the first frame may fill the whole input buffer.
  ok = ok && mpg123_param(d->handle, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK;
  ok = ok && mpg123_format_none(d->handle) == MPG123_OK;
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; ok && i < rateCount; ++i) {
    ok = mpg123_format(d->handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
  }
  ok = ok && mpg123_open_feed(d->handle) == MPG123_OK;
  if (!ok) {
    mpg123_delete(d->handle);
    delete d;
    return kDecoderFailure;
  }
  d->signature = kDecoderSignature;
  d->info.layer = 3;
  try {
    LiveDecoders().insert(d);
  } catch (const std::bad_alloc&) {
    mpg123_delete(d->handle);
    delete d;
    return kDecoderOutOfMemory;
  }
  *instance = d;
  return kDecoderOk;
}

DecoderStatus DecoderInputRoom(Decoder* instance, uint32_t* room) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  if (room == nullptr) return kDecoderFailure;
  long fill = 0;
  double fillReal = 0;
  if (mpg123_getstate(d->handle, MPG123_BUFFERFILL, &fill, &fillReal) != MPG123_OK) return kDecoderFailure;
  const long held = fill < 0 ? static_cast<long>(kDecoderInputBufferSize) : fill + static_cast<long>(d->tagHeadCount);
  *room = held >= static_cast<long>(kDecoderInputBufferSize) ? 0 : kDecoderInputBufferSize - static_cast<uint32_t>(held);
  return kDecoderOk;
}

namespace {

// Size of the ID3v2 tag whose 10-byte header is given, header and footer
// included; 0 when the bytes are no tag header.
uint32_t Id3v2TagSize(const uint8_t h[10]) {
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const uint32_t body = (static_cast<uint32_t>(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
  return 10 + body + ((h[5] & 0x10) ? 10 : 0);
}

bool CouldStartTag(const uint8_t* h, uint32_t n) {
  static const uint8_t kId3[3] = {'I', 'D', '3'};
  return std::memcmp(h, kId3, std::min<uint32_t>(n, 3)) == 0;
}

DecoderStatus PassTagHead(Decoder* d) {
  const uint32_t n = d->tagHeadCount;
  d->tagHeadCount = 0;
  d->pastTags = true;
  if (n == 0) return kDecoderOk;
  const int result = mpg123_feed(d->handle, d->tagHead, n);
  return result == MPG123_OK ? kDecoderOk : FromLibraryError(d->handle, result);
}

}  // namespace

DecoderStatus DecoderFeed(Decoder* instance, const uint8_t* bytes, uint32_t count, uint32_t* accepted) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  if (accepted == nullptr || (bytes == nullptr && count > 0)) return kDecoderFailure;
  *accepted = 0;
  uint32_t taken = 0;
  while (taken < count && !d->pastTags) {
    if (d->tagSkip > 0) {
      // Dropped bytes take no room in the buffer.
      const uint32_t n = std::min(d->tagSkip, count - taken);
      d->tagSkip -= n;
      taken += n;
      continue;
    }
    const uint32_t n = std::min<uint32_t>(sizeof d->tagHead - d->tagHeadCount, count - taken);
    std::memcpy(d->tagHead + d->tagHeadCount, bytes + taken, n);
    d->tagHeadCount += n;
    taken += n;
    if (!CouldStartTag(d->tagHead, d->tagHeadCount)) {
      const DecoderStatus s = PassTagHead(d);
      if (s != kDecoderOk) return s;
    } else if (d->tagHeadCount == sizeof d->tagHead) {
      const uint32_t size = Id3v2TagSize(d->tagHead);
      if (size == 0) {
        const DecoderStatus s = PassTagHead(d);
        if (s != kDecoderOk) return s;
      } else {
        d->tagSkip = size - sizeof d->tagHead;
        d->tagHeadCount = 0;
      }
    }
  }
  *accepted = taken;
  if (taken == count) return kDecoderOk;
  uint32_t room = 0;
  const DecoderStatus roomStatus = DecoderInputRoom(d, &room);
  if (roomStatus != kDecoderOk) return roomStatus;
  const uint32_t take = std::min(count - taken, room);
  if (take == 0) return kDecoderOk;
  const int result = mpg123_feed(d->handle, bytes + taken, take);
  if (result != MPG123_OK) return FromLibraryError(d->handle, result);
  *accepted = taken + take;
  return kDecoderOk;
}

DecoderStatus DecoderDecodeFrame(Decoder* instance, uint8_t* pcm, uint32_t capacity, uint32_t* produced) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  if (produced == nullptr || (pcm == nullptr && capacity > 0)) return kDecoderFailure;
  *produced = 0;
  if (d->pendingCount > 0) {
    *produced = Deliver(d, pcm, capacity);
    return kDecoderOk;
  }
  // Frames that yield no PCM (a gapless start or end trimmed away, a frame of
  // another layer) are passed over, so a success always carries samples.
  for (;;) {
    int result = mpg123_framebyframe_next(d->handle);
    if (result == MPG123_NEED_MORE) return d->endOfInput ? kDecoderEndOfStream : kDecoderNeedMoreInput;
    if (result == MPG123_DONE) return kDecoderEndOfStream;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return FromLibraryError(d->handle, result);
    if (result == MPG123_NEW_FORMAT) d->reservoir = 0;

    unsigned long rawHeader = 0;
    unsigned char* body = nullptr;
    size_t bodyBytes = 0;
    result = mpg123_framedata(d->handle, &rawHeader, &body, &bodyBytes);
    if (result != MPG123_OK) return FromLibraryError(d->handle, result);
    const uint8_t header[4] = {static_cast<uint8_t>(rawHeader >> 24), static_cast<uint8_t>(rawHeader >> 16),
                               static_cast<uint8_t>(rawHeader >> 8), static_cast<uint8_t>(rawHeader)};
    FrameHeader h{};
    const bool layer3 = ParseFrameHeader(header, sizeof header, &h) == ParseResult::Ok;
    const bool whole = layer3 && FrameIsWhole(d, h, header, body, bodyBytes);

    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    result = mpg123_framebyframe_decode(d->handle, &frameNumber, &audio, &bytes);
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return FromLibraryError(d->handle, result);
    if (!layer3) {
      d->reservoir = 0;
      continue;
    }
    if (bytes == 0 || audio == nullptr) continue;

    d->info.layer = 3;
    d->info.bitrate = h.bitrate;
    d->info.channels = h.channels;
    d->info.sampleRate = h.sampleRate;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes, kMaxFramePcm));
    std::memcpy(d->pending, audio, n);
    d->pendingStart = 0;
    d->pendingCount = n;
    *produced = Deliver(d, pcm, capacity);
    return whole ? kDecoderOk : kDecoderFrameRepaired;
  }
}

const DecoderFrameRecord* DecoderFrameInfo(Decoder* instance) {
  Decoder* d = Checked(instance);
  return d == nullptr ? nullptr : &d->info;
}

DecoderStatus DecoderEndOfInput(Decoder* instance) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  d->endOfInput = true;
  // A stream shorter than a tag header: what was held is ordinary input.
  if (!d->pastTags && d->tagSkip == 0) {
    const DecoderStatus s = PassTagHead(d);
    if (s != kDecoderOk) return s;
  }
  // No frame follows to confirm the last one's sync: let it decode alone.
  if (mpg123_param(d->handle, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0) != MPG123_OK) return kDecoderFailure;
  return kDecoderOk;
}

DecoderStatus DecoderDestroy(Decoder* instance) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  LiveDecoders().erase(d);
  mpg123_delete(d->handle);
  d->signature = 0;
  delete d;
  return kDecoderOk;
}
