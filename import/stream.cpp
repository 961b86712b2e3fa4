#include "import/stream.h"

#include <cstring>

#include "formats/frame_header.h"
#include "formats/id3v2.h"
#include "formats/sample_rates.h"

namespace {

// Hands n bytes of the read buffer to the engine and puts back what it left.
// The feed's status needs no answer: a failed feed has taken only what it
// counts as accepted, and the decode that follows reports the engine's state.
uint32_t FeedRead(InputRecord* record, const InputFileOps& ops, uint32_t n) {
  uint32_t accepted = 0;
  DecoderFeed(record->decoder, record->readBuffer, n, &accepted);
  if (accepted > n) accepted = n;
  if (accepted < n) ops.putBack(record->file, n - accepted);
  record->bytesWithoutFrame += accepted;
  return accepted;
}

DecoderStatus DecodeIntoStaging(InputRecord* record, uint32_t* produced) {
  *produced = 0;
  DecoderStatus status = DecoderDecodeFrame(record->decoder, record->stagingBuffer + record->stagedCount,
                                            kDecoderDecodeCapacity, produced);
  if (*produced > kDecoderDecodeCapacity) *produced = kDecoderDecodeCapacity;
  return status;
}

// The frame just decoded has the rate and channels the open reported.
bool FrameKeepsFormat(InputRecord* record) {
  const DecoderFrameRecord* info = DecoderFrameInfo(record->decoder);
  return info != nullptr && static_cast<uint32_t>(info->sampleRate) == record->sampleRate &&
         static_cast<uint32_t>(info->channels) == record->channels;
}

bool AudioEnded(const InputRecord* record) { return record->otherFormatFrames >= kFormatChangeFrames; }

// Drops a frame of another format, whose PCM stays out of the staging buffer;
// true once enough of them, with no frame of the stream between, end the audio.
// Only whole frames count: noise passes for frames of any format, but their
// main data is missing, while a joined stream's frames decode whole.
bool DropOtherFormat(InputRecord* record, DecoderStatus status) {
  if (status == kDecoderOk) ++record->otherFormatFrames;
  return AudioEnded(record);
}

// Takes the frame just decoded into the staging buffer.
void KeepFrame(InputRecord* record, uint32_t produced) {
  record->stagedCount += static_cast<int32_t>(produced);
  record->averageChunk = NextAverageChunk(record->averageChunk, static_cast<int32_t>(produced));
  record->bytesWithoutFrame = 0;
  record->otherFormatFrames = 0;
}

// Room is left for another full decode call.
bool StagingHasRoom(const InputRecord* record) {
  return static_cast<uint32_t>(record->stagedCount) + kDecoderDecodeCapacity <= kStagingSize;
}

// A failed decode in the middle of a stream becomes silence the length of the average chunk.
uint32_t InsertSilence(InputRecord* record) {
  uint32_t length = static_cast<uint32_t>(record->averageChunk);
  if (length > kDecoderDecodeCapacity) length = kDecoderDecodeCapacity;
  // Whole sample frames only: a part of one would swap the channels, or split
  // a sample, for the rest of the stream.
  const uint32_t sampleFrame = record->channels * 2;
  if (sampleFrame != 0) length -= length % sampleFrame;
  std::memset(record->stagingBuffer + record->stagedCount, 0, length);
  record->stagedCount += static_cast<int32_t>(length);
  return length;
}

void EndInput(InputRecord* record) {
  // The input ends either way; a failure costs at most the last bytes or frame, which then never decode.
  DecoderEndOfInput(record->decoder);
  record->endOfInput = 1;
}

// The scan's engine asks for input: true when it was given some, or was told
// that the input has ended. A stream ends only after a frame of it decoded:
// a first frame that no header follows is no frame (libmpg123 and the probe
// refuse it alike), so such a file is not opened. A stretch without a frame
// as long as the delivery's bound, or an engine that takes nothing, gives up.
bool ScanReadsOn(InputRecord* record, const InputFileOps& ops, int frames) {
  if (record->endOfInput != 0) return false;
  uint32_t n = 0;
  if (record->bytesWithoutFrame < kMaxBytesWithoutFrame) n = ops.read(record->file, record->readBuffer, kReadUnit);
  if (n > 0) return FeedRead(record, ops, n) > 0;
  if (frames == 0) return false;
  EndInput(record);
  return true;
}

void DropFront(InputRecord* record, int32_t n) {
  std::memmove(record->stagingBuffer, record->stagingBuffer + n, static_cast<size_t>(record->stagedCount - n));
  record->stagedCount -= n;
}

}  // namespace

uint32_t LeadingTagBytes(void* file, const InputFileOps& ops, uint8_t* readBuffer) {
  uint64_t offset = 0;
  for (;;) {
    ops.seek(file, static_cast<uint32_t>(offset));
    uint32_t n = ops.read(file, readBuffer, kReadUnit);
    uint64_t total = 0;
    uint64_t needed = 0;
    ParseResult found = Id3v2TotalSize(readBuffer, n, &total, &needed);
    // Nothing more found here (the end of the file included) ends the tags.
    if (found == ParseResult::Absent || total == 0) break;
    offset += total;
    if (offset >= UINT32_MAX) return UINT32_MAX;
    if (found == ParseResult::Malformed || needed == 0) break;
  }
  return static_cast<uint32_t>(offset);
}

bool ProbeStream(void* file, const InputFileOps& ops, uint8_t* readBuffer, uint8_t* pcm) {
  Decoder* decoder = nullptr;
  if (!DecoderSucceeded(DecoderCreate(&decoder, 0, 0, 0)) || decoder == nullptr) return false;
  // A tag (cover art, say) larger than the engine's buffer must not hide the first frame.
  ops.seek(file, LeadingTagBytes(file, ops, readBuffer));
  std::memset(readBuffer, 0, kReadUnit);
  uint32_t n = ops.read(file, readBuffer, kReadUnit);
  uint32_t accepted = 0;
  bool decoded = false;
  if (DecoderSucceeded(DecoderFeed(decoder, readBuffer, n, &accepted)) && accepted > 0) {
    uint32_t produced = 0;
    decoded = DecoderSucceeded(DecoderDecodeFrame(decoder, pcm, kDecoderDecodeCapacity, &produced)) && produced > 0;
  }
  DecoderDestroy(decoder);
  return decoded;
}

void BeginStream(InputRecord* record, const InputFileOps& ops, StreamStart* start) {
  *start = StreamStart{};
  const uint32_t tagBytes = LeadingTagBytes(record->file, ops, record->readBuffer);
  ops.seek(record->file, tagBytes);
  std::memset(record->readBuffer, 0, kReadUnit);
  uint32_t n = ops.read(record->file, record->readBuffer, kReadUnit);
  // Junk may stand between the tags and the first frame. The frame the engine
  // syncs to carries the header bits and the VBRI or Xing header; it is fed
  // from there, so that the engine starts on it. Without one in the first
  // unit the bytes go to the engine as they stand.
  size_t junk = 0;
  if (FindFirstFrame(record->readBuffer, n, &junk) && junk > 0) {
    n -= static_cast<uint32_t>(junk);
    std::memmove(record->readBuffer, record->readBuffer + junk, n);
    std::memset(record->readBuffer + n, 0, junk);
  }
  start->firstFrameOffset = tagBytes + static_cast<uint32_t>(junk);
  const uint8_t* frame = record->readBuffer;
  // A header cut short by the end of the read is no header: the file counts as constant bitrate.
  start->hasVbri = ReadVbriHeader(frame, n, &start->vbri) == ParseResult::Ok;
  start->hasXing = !start->hasVbri && ReadXingHeader(frame, n, &start->xing) == ParseResult::Ok;
  FeedRead(record, ops, n);
  // The read buffer is zero-filled, so a file shorter than a header gives zero bits.
  start->bits = ReadFrameHeaderBits(frame);
}

bool RunOpeningScan(InputRecord* record, const InputFileOps& ops) {
  int budget = kRetryBudget;
  int frames = 0;
  uint32_t bitrateSum = 0;
  for (;;) {
    uint32_t produced = 0;
    DecoderStatus status = DecodeIntoStaging(record, &produced);
    // Asked for input, the engine gets it, or hears of the end, until it can
    // go on: input that is not there is no failure to answer with silence.
    while (status == kDecoderNeedMoreInput && produced == 0 && ScanReadsOn(record, ops, frames))
      status = DecodeIntoStaging(record, &produced);
    if (DecoderSucceeded(status)) {
      const DecoderFrameRecord* info = DecoderFrameInfo(record->decoder);
      if (info == nullptr) return false;
      if (frames == 0) {
        record->layer = static_cast<uint32_t>(info->layer);
        record->channels = static_cast<uint32_t>(info->channels);
        record->sampleRate = static_cast<uint32_t>(info->sampleRate);
      } else if (!FrameKeepsFormat(record)) {
        // What came before a change opens as a stream of its own.
        if (DropOtherFormat(record, status)) break;
        continue;
      }
      KeepFrame(record, produced);
      bitrateSum += info->bitrate > 0 ? static_cast<uint32_t>(info->bitrate) : 0u;
      if (++frames == kScanFrames) break;
    } else {
      // A stream shorter than the scan opens with the frames it has.
      if (record->endOfInput != 0 && frames > 0) break;
      if (frames == 0 || --budget == 0) return false;
      produced = InsertSilence(record);
    }
    if (!StagingHasRoom(record) || produced == 0) break;
  }
  record->averageBitrate = bitrateSum / static_cast<uint32_t>(frames);
  // Every later computation divides by these; a frame that reported no format opens nothing.
  return (record->channels == 1 || record->channels == 2) && IsSupportedRate(static_cast<int32_t>(record->sampleRate));
}

void FinishEstimate(InputRecord* record, StreamStart* start, uint32_t audioBytes) {
  record->mode = start->bits.mode;
  record->modeExtension = start->bits.modeExtension;
  // A header frame copied from another file, or a file cut short, tells of
  // frames that are not there: the stream is then read as one without it,
  // the same care the Xing counts get.
  if (start->hasVbri && !VbriCountsFit(start->vbri, audioBytes)) start->hasVbri = false;
  // A stream shorter than the scan, or one whose format changed within it,
  // was decoded whole: its length is what was staged.
  const bool decodedWhole = record->endOfInput != 0 || AudioEnded(record);
  if (start->hasVbri) {
    record->skipCount = VbriSkipCount(start->vbri.delay, record->channels);
    record->vbrQuality = start->vbri.quality;
    record->pcmLength =
        decodedWhole ? DecodedPcmLength(record->stagedCount, record->skipCount)
                     : VbriPcmLength(start->vbri.frames, record->sampleRate, record->channels, record->skipCount);
    if (audioBytes != 0)
      record->vbrKilobits = VbriKilobits(audioBytes, record->pcmLength, record->sampleRate, record->channels,
                                         record->averageBitrate);
    return;
  }
  record->skipCount = 0;
  record->vbrQuality = 0;
  if (decodedWhole) {
    record->pcmLength = DecodedPcmLength(record->stagedCount, 0);
    return;
  }
  // The engine drops the Xing frame and, with a LAME tag, the encoder delay and padding: so does the count.
  const XingInfo& xing = start->xing;
  if (start->hasXing && xing.frames > 0 && XingCountsFit(xing, audioBytes)) {
    // The whole stream's average describes a VBR source better than eight frames; on whole
    // kbit/s it stays a bitrate the options dialog can show.
    int32_t average = XingAverageBitrate(xing);
    if (!xing.cbr && average >= 500) record->averageBitrate = static_cast<uint32_t>(average + 500) / 1000 * 1000;
    record->pcmLength = XingPcmLength(XingGaplessSamples(xing), record->channels);
    return;
  }
  record->pcmLength =
      CbrPcmLength(audioBytes, record->averageBitrate, record->sampleRate, record->channels, record->stagedCount);
}

int32_t DeliverPcm(InputRecord* record, const InputFileOps& ops, uint8_t* out, int32_t count) {
  if (count <= 0) return 0;
  int32_t delivered = 0;
  for (;;) {
    if (record->skipCount > 0) {
      if (record->skipCount > record->stagedCount) {
        record->skipCount -= record->stagedCount;
        record->stagedCount = 0;
      } else {
        DropFront(record, record->skipCount);
        record->skipCount = 0;
      }
    }
    if (record->stagedCount > 0) {
      int32_t n = count < record->stagedCount ? count : record->stagedCount;
      std::memcpy(out, record->stagingBuffer, static_cast<size_t>(n));
      out += n;
      count -= n;
      delivered += n;
      DropFront(record, n);
    }
    if (count == 0 || AudioEnded(record)) break;

    uint32_t room = 0;
    // A failed query leaves room 0, as a full engine: nothing is read, and an
    // engine that cannot go on without input then ends it.
    DecoderInputRoom(record->decoder, &room);
    if (room > kReadUnit) room = kReadUnit;
    // A full engine is not the end of the file: only a read that was asked for and came back empty is.
    if (room > 0) {
      // Once ended, the input stays ended. A long stretch that holds no frame ends it
      // rather than being read to its end in one call.
      bool reading = record->endOfInput == 0 && record->bytesWithoutFrame < kMaxBytesWithoutFrame;
      uint32_t n = reading ? ops.read(record->file, record->readBuffer, room) : 0;
      if (n == 0)
        EndInput(record);
      else
        FeedRead(record, ops, n);
    }
    bool engineFull = room == 0;  // until a frame shows the engine can go on

    int budget = kRetryBudget;
    bool succeeded = false;
    for (;;) {
      uint32_t produced = 0;
      DecoderStatus status = DecodeIntoStaging(record, &produced);
      bool needsInput = status == kDecoderNeedMoreInput;
      // A full engine that cannot go on holds bytes it will never use: the input ends there.
      if ((needsInput || !DecoderSucceeded(status)) && engineFull && record->endOfInput == 0) {
        EndInput(record);
        continue;
      }
      // Once the input has ended, no more can come: asking for it ends the audio.
      if (needsInput && record->endOfInput != 0) needsInput = false;
      if (needsInput) {
        record->stagedCount += static_cast<int32_t>(produced);
        succeeded = true;
        break;
      }
      if (DecoderSucceeded(status) && produced > 0 && !FrameKeepsFormat(record)) {
        succeeded = !DropOtherFormat(record, status);
        if (!succeeded) break;
        engineFull = false;
        continue;
      }
      if (DecoderSucceeded(status)) {
        succeeded = true;
        engineFull = false;
        KeepFrame(record, produced);
      } else if (--budget > 0 && record->endOfInput == 0) {
        succeeded = true;
        produced = InsertSilence(record);
      } else {
        succeeded = false;
      }
      if (record->stagedCount >= count || !StagingHasRoom(record) || !succeeded || produced == 0) break;
    }
    if (record->stagedCount == 0 && !succeeded) break;
  }
  return delivered;
}
