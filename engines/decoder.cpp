// Decoder engine over libmpg123 in feed mode, one frame per call through its
// frame-by-frame interface, so that every frame's raw bytes can be checked
// (CRC, bit reservoir) before it is decoded.
#include "engines/decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/float_environment.h"
#include "engines/live_list.h"
#include "engines/side_info.h"
#include "engines/spin_lock.h"
#include "formats/frame_header.h"
#include "formats/stream_tag.h"

namespace {

constexpr uint32_t kDecoderSignature = 0x4C334443;  // "L3DC"
// The most PCM one Layer III frame yields: an MPEG-1 frame's samples x 2
// channels x 2 bytes.
constexpr uint32_t kMaxFramePcm = Layer3SamplesPerFrame(MpegVersion::Mpeg1) * 2 * 2;
// Bounds the reservoir count; a back pointer reaches at most 511 bytes.
constexpr uint32_t kReservoirCap = 1 << 16;

}  // namespace

struct Decoder {
  uint32_t signature;
  LiveLink live;
  mpg123_handle* handle;
  bool endOfInput;
  DecoderFrameRecord info;
  // Main-data bytes the frames decoded so far left for the next frame's back pointer.
  uint32_t reservoir;
  // PCM of the last frame that did not fit the caller's capacity.
  uint8_t pending[kMaxFramePcm];
  uint32_t pendingStart;
  uint32_t pendingCount;
  // The fed stream is walked frame by frame on our side, so that tags standing
  // where the library expects a frame header are seen before it holds them.
  // It wants a whole ID3v2 or APE tag in its buffer before stepping over it,
  // and a tag with a picture is far larger than 8192 bytes: the feed would
  // stall. Those tags are dropped here instead.
  uint8_t held[32];   // bytes at the current position, until it is clear what starts there
  uint32_t heldCount;
  uint64_t dropLeft;  // bytes of the current tag still to drop
  uint32_t passLeft;  // bytes of the current frame or ID3v1 block still to pass on
  bool lost;          // no frame boundary known: waiting for a frame sync
  // A free-format frame stood at a boundary: its length is known only once the
  // library has found the next sync, so the walk stops and the bytes go on as
  // they come, until the library decodes a frame with a coded bitrate again.
  bool freeFormat;
  // The last bytes passed on, which are all the library can hold.
  uint8_t recent[kDecoderInputBufferSize];
  uint64_t passedTotal;
  // Bytes passed on during one call, handed to the library in one piece at
  // its end: the library copies every piece it is fed into a block of its own.
  uint8_t feedBuffer[kDecoderInputBufferSize];
  uint32_t feedCount;
};

namespace {

LiveList g_liveDecoders;

Decoder* Checked(Decoder* instance) {
  if (instance == nullptr || !g_liveDecoders.Contains(instance)) return nullptr;
  return instance->signature == kDecoderSignature ? instance : nullptr;
}

// The library's one-time set-up, done once by whichever thread comes first.
// Since 1.27 it does nothing, but older versions fill shared tables in it, and
// those must not be written while another thread decodes with them.
SpinLock g_libraryLock;
bool g_libraryReady = false;

bool LibraryReady() {
  SpinGuard hold(g_libraryLock);
  if (!g_libraryReady) g_libraryReady = mpg123_init() == MPG123_OK;
  return g_libraryReady;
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
  const uint32_t back = static_cast<uint32_t>(ReadMainDataBegin(side, h.version == MpegVersion::Mpeg1));
  if (back > d->reservoir) whole = false;
  const size_t mainData = bodyBytes - crcBytes - h.sideInfoSize;
  d->reservoir = static_cast<uint32_t>(std::min<size_t>(kReservoirCap, d->reservoir + mainData));
  return whole;
}

// The library's figure when it has one; otherwise the frame's own length.
int32_t FreeFormatBitrate(Decoder* d, const FrameHeader& h, size_t bodyBytes) {
  mpg123_frameinfo fi{};
  if (mpg123_info(d->handle, &fi) == MPG123_OK && fi.bitrate > 0) return static_cast<int32_t>(fi.bitrate) * 1000;
  if (bodyBytes > UINT32_MAX - kFrameHeaderSize) return 0;
  return Layer3BitrateOfLength(h.version, static_cast<uint32_t>(kFrameHeaderSize + bodyBytes), h.sampleRate);
}

uint32_t Deliver(Decoder* d, uint8_t* pcm, uint32_t capacity) {
  const uint32_t n = std::min(capacity, d->pendingCount);
  if (n > 0) std::memcpy(pcm, d->pending + d->pendingStart, n);
  d->pendingStart += n;
  d->pendingCount -= n;
  return n;
}

}  // namespace

DecoderStatus DecoderCreate(Decoder** instance) {
  if (instance == nullptr) return kDecoderFailure;
  *instance = nullptr;
  if (!LibraryReady()) return kDecoderFailure;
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
  g_liveDecoders.Add(&d->live, d);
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
  const long held = fill < 0 ? static_cast<long>(kDecoderInputBufferSize) : fill + static_cast<long>(d->heldCount);
  *room = held >= static_cast<long>(kDecoderInputBufferSize) ? 0 : kDecoderInputBufferSize - static_cast<uint32_t>(held);
  return kDecoderOk;
}

namespace {

// What starts at a stream position, as far as the feed needs to know.
enum class Unit { NeedMore, None, Frame, FreeFrame, Id3v1, Id3v2, Ape };

struct Judged {
  Unit unit;
  uint64_t length;  // bytes of the frame, block or tag, its head included
};

Judged JudgeFrame(const uint8_t* b, uint32_t n) {
  if (n < kFrameHeaderSize) return {Unit::NeedMore, 0};
  FrameHeader h{};
  if (ParseFrameHeaderOrFree(b, n, &h) != ParseResult::Ok) return {Unit::None, 0};
  if (h.bitrateIndex == 0) return {Unit::FreeFrame, 0};
  // The library refuses a frame too short for its side information.
  const uint32_t least = kFrameHeaderSize + (h.crcProtected ? kFrameCrcSize : 0) + h.sideInfoSize;
  if (h.frameLength < least) return {Unit::None, 0};
  return {Unit::Frame, h.frameLength};
}

// Where the library expects a frame header it also accepts the tags of
// formats/stream_tag.h, and only there: while it resyncs it stops at frame
// syncs alone. So the walk looks for tags at frame boundaries only, and an
// "ID3" that happens to stand inside a frame's data is audio. Searching every
// position instead would, in a long file, sooner or later drop real audio.
// A tag is recognised by the rules the library applies too, so a tag dropped
// here is one it would have stepped over. Its extent differs from the
// library's twice: an APE footer here means its items have already passed,
// so only the footer goes (the library would skip the tag's size once more
// and eat that much audio); and an ID3v2 tag before version 4 has no footer,
// whatever its flags say (the library would skip ten bytes more, the start of
// the next frame).
Judged JudgeAtBoundary(const uint8_t* b, uint32_t n) {
  if (b[0] == 0xFF) return JudgeFrame(b, n);
  StreamTag tag{};
  size_t needed = 0;
  if (ReadStreamTag(b, n, &tag, &needed) != ParseResult::Ok) return {needed != 0 ? Unit::NeedMore : Unit::None, 0};
  switch (tag.kind) {
    case StreamTagKind::Id3v2: return {Unit::Id3v2, tag.length};
    case StreamTagKind::Ape: return {Unit::Ape, tag.length};
    case StreamTagKind::Id3v1: return {Unit::Id3v1, tag.length};
  }
  return {Unit::None, 0};
}

DecoderStatus FlushFeed(Decoder* d) {
  if (d->feedCount == 0) return kDecoderOk;
  const int result = mpg123_feed(d->handle, d->feedBuffer, d->feedCount);
  d->feedCount = 0;
  return result == MPG123_OK ? kDecoderOk : FromLibraryError(d->handle, result);
}

DecoderStatus Pass(Decoder* d, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return kDecoderOk;
  if (d->feedCount + n > sizeof d->feedBuffer) {
    const DecoderStatus s = FlushFeed(d);
    if (s != kDecoderOk) return s;
  }
  if (n > sizeof d->feedBuffer) {
    const int result = mpg123_feed(d->handle, bytes, n);
    if (result != MPG123_OK) return FromLibraryError(d->handle, result);
  } else {
    std::memcpy(d->feedBuffer + d->feedCount, bytes, n);
    d->feedCount += n;
  }
  // Into the ring of recent bytes, in at most two copies.
  const uint32_t skip = n > kDecoderInputBufferSize ? n - kDecoderInputBufferSize : 0;
  const uint32_t count = n - skip;
  const uint32_t at = static_cast<uint32_t>((d->passedTotal + skip) % kDecoderInputBufferSize);
  const uint32_t first = std::min(count, kDecoderInputBufferSize - at);
  std::memcpy(d->recent + at, bytes + skip, first);
  std::memcpy(d->recent, bytes + skip + first, count - first);
  d->passedTotal += n;
  return kDecoderOk;
}

// Acts on the held bytes as far as they tell what starts at their position.
DecoderStatus Settle(Decoder* d) {
  static_assert(sizeof d->held >= kStreamTagHeadMax, "the longest head judged is a tag's");
  while (d->heldCount > 0) {
    Judged j = !d->lost                ? JudgeAtBoundary(d->held, d->heldCount)
               : d->held[0] == 0xFF ? JudgeFrame(d->held, d->heldCount)
                                      : Judged{Unit::None, 0};
    if (j.unit == Unit::NeedMore) {
      if (d->heldCount < sizeof d->held) return kDecoderOk;
      j.unit = Unit::None;
    }
    // Found while hunting for a sync, a free-format header is as likely a
    // false sync in damaged data: only one at a boundary changes the walk.
    if (j.unit == Unit::FreeFrame && d->lost) j.unit = Unit::None;
    if (j.unit == Unit::FreeFrame) {
      d->freeFormat = true;
      const DecoderStatus s = Pass(d, d->held, d->heldCount);
      d->heldCount = 0;
      return s;
    }
    if (j.unit == Unit::None) {
      // No boundary here: pass on up to the next byte that could start a frame.
      const void* sync = std::memchr(d->held + 1, 0xFF, d->heldCount - 1);
      const uint32_t n = sync == nullptr ? d->heldCount : static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - d->held);
      const DecoderStatus s = Pass(d, d->held, n);
      if (s != kDecoderOk) return s;
      std::memmove(d->held, d->held + n, d->heldCount - n);
      d->heldCount -= n;
      d->lost = true;
      continue;
    }
    d->lost = false;
    const uint32_t used = static_cast<uint32_t>(std::min<uint64_t>(d->heldCount, j.length));
    if (j.unit == Unit::Frame || j.unit == Unit::Id3v1) {
      // The library reads these itself and never needs more than one at once.
      const DecoderStatus s = Pass(d, d->held, used);
      if (s != kDecoderOk) return s;
      d->passLeft = static_cast<uint32_t>(j.length - used);
    } else {
      d->dropLeft = j.length - used;
    }
    std::memmove(d->held, d->held + used, d->heldCount - used);
    d->heldCount -= used;
  }
  return kDecoderOk;
}

// The library waits for more than its buffer can hold. It then holds the bytes
// from where it stopped onwards; in practice a tag that the walk did not see
// at a frame boundary (frames it could not measure stand before it: free
// format, other layers, damage). The library starts afresh and the tag's rest
// is dropped; should anything else be there, it is let go of by one byte.
DecoderStatus LetGo(Decoder* d, uint32_t fill) {
  uint8_t kept[kDecoderInputBufferSize];
  const uint64_t start = d->passedTotal - fill;
  for (uint32_t i = 0; i < fill; ++i) kept[i] = d->recent[(start + i) % kDecoderInputBufferSize];
  const uint32_t headBytes = std::min<uint32_t>(fill, kStreamTagHeadMax);
  const Judged j = headBytes > 0 ? JudgeAtBoundary(kept, headBytes) : Judged{Unit::None, 0};
  if (mpg123_open_feed(d->handle) != MPG123_OK) return kDecoderFailure;
  d->reservoir = 0;
  d->passLeft = 0;
  if ((j.unit == Unit::Id3v2 || j.unit == Unit::Ape) && j.length > fill) {
    uint64_t rest = j.length - fill;
    const uint32_t fromHeld = static_cast<uint32_t>(std::min<uint64_t>(rest, d->heldCount));
    std::memmove(d->held, d->held + fromHeld, d->heldCount - fromHeld);
    d->heldCount -= fromHeld;
    d->dropLeft = rest - fromHeld;
    d->lost = false;
    const DecoderStatus s = Settle(d);
    return s == kDecoderOk ? FlushFeed(d) : s;
  }
  d->lost = true;
  const DecoderStatus s = fill > 1 ? Pass(d, kept + 1, fill - 1) : kDecoderOk;
  return s == kDecoderOk ? FlushFeed(d) : s;
}

}  // namespace

DecoderStatus DecoderFeed(Decoder* instance, const uint8_t* bytes, uint32_t count, uint32_t* accepted) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  if (accepted == nullptr || (bytes == nullptr && count > 0)) return kDecoderFailure;
  *accepted = 0;
  uint32_t room = 0;
  const DecoderStatus roomStatus = DecoderInputRoom(d, &room);
  if (roomStatus != kDecoderOk) return roomStatus;
  uint32_t taken = 0;
  DecoderStatus status = kDecoderOk;
  while (taken < count && status == kDecoderOk) {
    const uint8_t* at = bytes + taken;
    const uint32_t left = count - taken;
    if (d->dropLeft > 0) {
      // Dropped bytes count as accepted and take no room in the buffer.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(d->dropLeft, left));
      d->dropLeft -= n;
      taken += n;
      continue;
    }
    if (room == 0) break;
    uint32_t n = 0;
    if (d->freeFormat && d->heldCount == 0) {
      n = std::min(left, room);
    } else if (d->passLeft > 0) {
      n = std::min({d->passLeft, left, room});
      d->passLeft -= n;
    } else if (d->lost && d->heldCount == 0) {
      const uint32_t span = std::min(left, room);
      const void* sync = std::memchr(at, 0xFF, span);
      n = sync == nullptr ? span : static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - at);
    }
    if (n > 0) {
      status = Pass(d, at, n);
      if (status == kDecoderOk) taken += n;
      room -= n;
      continue;
    }
    // A position to judge: its bytes are held one by one until that is clear.
    d->held[d->heldCount++] = *at;
    ++taken;
    --room;
    status = Settle(d);
  }
  *accepted = taken;
  const DecoderStatus flushed = FlushFeed(d);
  return status == kDecoderOk ? flushed : status;
}

namespace {

// The library needs more bytes than it holds: more input, or the end of the
// stream; with its buffer full, it lets go of what it holds.
DecoderStatus AnswerNeedMore(Decoder* d) {
  if (d->endOfInput) return kDecoderEndOfStream;
  uint32_t room = 0;
  const DecoderStatus s = DecoderInputRoom(d, &room);
  if (s != kDecoderOk) return s;
  if (room > 0) return kDecoderNeedMoreInput;
  long fill = 0;
  double fillReal = 0;
  if (mpg123_getstate(d->handle, MPG123_BUFFERFILL, &fill, &fillReal) != MPG123_OK || fill < 0) return kDecoderFailure;
  const DecoderStatus let = LetGo(d, static_cast<uint32_t>(std::min<long>(fill, kDecoderInputBufferSize)));
  return let == kDecoderOk ? kDecoderNeedMoreInput : let;
}

// The frame the library stands on: its header, whether its raw bytes are
// whole, and its PCM.
struct CurrentFrame {
  FrameHeader header;
  bool layer3;  // a Layer III header: the only frames that are ours
  bool whole;
  size_t bodyBytes;
  const unsigned char* audio;
  size_t bytes;
};

// Checks the frame's raw bytes, then decodes it.
DecoderStatus DecodeCurrent(Decoder* d, CurrentFrame* f) {
  unsigned long rawHeader = 0;
  unsigned char* body = nullptr;
  int result = mpg123_framedata(d->handle, &rawHeader, &body, &f->bodyBytes);
  if (result != MPG123_OK) return FromLibraryError(d->handle, result);
  uint8_t header[kFrameHeaderSize];
  WriteBE32(header, static_cast<uint32_t>(rawHeader));
  f->layer3 = ParseFrameHeaderOrFree(header, sizeof header, &f->header) == ParseResult::Ok;
  f->whole = f->layer3 && FrameIsWhole(d, f->header, header, body, f->bodyBytes);

  off_t frameNumber = 0;
  unsigned char* audio = nullptr;
  result = mpg123_framebyframe_decode(d->handle, &frameNumber, &audio, &f->bytes);
  if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return FromLibraryError(d->handle, result);
  f->audio = audio;
  return kDecoderOk;
}

// The frame's PCM becomes the pending bytes, its figures the last frame's.
void Hold(Decoder* d, const CurrentFrame& f) {
  const FrameHeader& h = f.header;
  d->info.layer = 3;
  d->info.bitrate = h.bitrateIndex != 0 ? h.bitrate : FreeFormatBitrate(d, h, f.bodyBytes);
  d->info.channels = h.channels;
  d->info.sampleRate = h.sampleRate;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(f.bytes, kMaxFramePcm));
  std::memcpy(d->pending, f.audio, n);
  d->pendingStart = 0;
  d->pendingCount = n;
}

}  // namespace

DecoderStatus DecoderDecodeFrame(Decoder* instance, uint8_t* pcm, uint32_t capacity, uint32_t* produced) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  if (produced == nullptr || (pcm == nullptr && capacity > 0)) return kDecoderFailure;
  const FloatEnvironment libraryFloats;
  *produced = 0;
  if (d->pendingCount > 0) {
    *produced = Deliver(d, pcm, capacity);
    return kDecoderOk;
  }
  // Frames that yield no PCM (a gapless start or end trimmed away, a frame of
  // another layer) are passed over, so a success always carries samples.
  for (;;) {
    const int result = mpg123_framebyframe_next(d->handle);
    if (result == MPG123_NEED_MORE) return AnswerNeedMore(d);
    if (result == MPG123_DONE) return kDecoderEndOfStream;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return FromLibraryError(d->handle, result);
    if (result == MPG123_NEW_FORMAT) d->reservoir = 0;
    CurrentFrame f{};
    const DecoderStatus decoded = DecodeCurrent(d, &f);
    if (decoded != kDecoderOk) return decoded;
    if (!f.layer3) {
      d->reservoir = 0;
      continue;
    }
    if (f.header.bitrateIndex != 0 && d->freeFormat) {
      // Coded bitrates again: the walk hunts for the next measurable frame.
      d->freeFormat = false;
      d->lost = true;
    }
    if (f.bytes == 0 || f.audio == nullptr) continue;
    Hold(d, f);
    *produced = Deliver(d, pcm, capacity);
    return f.whole ? kDecoderOk : kDecoderFrameRepaired;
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
  // Held bytes that the stream ended before judging (shorter than a tag's
  // head) are ordinary input; whatever is fed after them starts nowhere known.
  if (d->heldCount > 0) {
    DecoderStatus s = Pass(d, d->held, d->heldCount);
    d->heldCount = 0;
    d->lost = true;
    if (s == kDecoderOk) s = FlushFeed(d);
    if (s != kDecoderOk) return s;
  }
  // No frame follows to confirm the last one's sync: let it decode alone.
  if (mpg123_param(d->handle, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0) != MPG123_OK) return kDecoderFailure;
  return kDecoderOk;
}

DecoderStatus DecoderDestroy(Decoder* instance) {
  Decoder* d = Checked(instance);
  if (d == nullptr) return kDecoderInvalidInstance;
  g_liveDecoders.Remove(&d->live);
  mpg123_delete(d->handle);
  d->signature = 0;
  delete d;
  return kDecoderOk;
}
