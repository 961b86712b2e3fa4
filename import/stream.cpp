#include "import/stream.h"

#include <cstring>

#include "formats/frame_header.h"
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

// Finds the first frame and reads the first unit from it: the header bits,
// the VBRI or Xing header. Without a frame the input is ended, so that the
// scan that follows fails as the probe does.
bool ReadFirstUnit(InputRecord* record, const InputFileOps& ops, StreamStart* start, uint32_t* n) {
  *start = StreamStart{};
  *n = 0;
  if (!LocateFirstFrame(record->file, ops, record->stagingBuffer, &start->firstFrameOffset)) {
    EndInput(record);
    return false;
  }
  ops.seek(record->file, start->firstFrameOffset);
  std::memset(record->readBuffer, 0, kReadUnit);
  *n = ops.read(record->file, record->readBuffer, kReadUnit);
  const uint8_t* frame = record->readBuffer;
  // A header cut short by the end of the read is no header: the file counts as constant bitrate.
  start->hasVbri = ReadVbriHeader(frame, *n, &start->vbri) == ParseResult::Ok;
  start->hasXing = !start->hasVbri && ReadXingHeader(frame, *n, &start->xing) == ParseResult::Ok;
  if (ParseFrameHeader(frame, *n, &start->first) != ParseResult::Ok) start->first = FrameHeader{};
  // The read buffer is zero-filled, so a file shorter than a header gives zero bits.
  start->bits = ReadFrameHeaderBits(frame);
  return true;
}

}  // namespace

bool ProbeStream(void* file, const InputFileOps& ops, uint8_t* readBuffer, uint8_t* pcm) {
  InputRecord record{};
  record.file = file;
  record.readBuffer = readBuffer;
  record.stagingBuffer = pcm;
  if (!DecoderSucceeded(DecoderCreate(&record.decoder)) || record.decoder == nullptr) return false;
  StreamStart start{};
  uint32_t n = 0;
  bool opens = ReadFirstUnit(&record, ops, &start, &n);
  if (opens) {
    FeedRead(&record, ops, n);
    opens = RunOpeningScan(&record, ops);
  }
  DecoderDestroy(record.decoder);
  return opens;
}

bool BeginStream(InputRecord* record, const InputFileOps& ops, StreamStart* start) {
  uint32_t n = 0;
  if (!ReadFirstUnit(record, ops, start, &n)) return false;
  FileBytes whole = {record->file, &ops, ops.size(record->file)};
  start->endTags = LocateEndTags(Id3v2Source{&whole, ReadFileBytes}, whole.size);
  const uint64_t audioEnd = start->endTags.audioEnd;
  start->audioBytes = audioEnd > start->firstFrameOffset ? audioEnd - start->firstFrameOffset : 0;
  // Counts the stream contradicts are no header's (see FinishEstimate).
  if (start->hasVbri && !VbriCountsFit(start->vbri, start->audioBytes)) start->hasVbri = false;
  const bool xingCounts = start->hasXing && start->xing.frames > 0 && XingCountsFit(start->xing, start->audioBytes);
  // Only a stream without counts to go by needs its frames counted across it.
  if (!start->hasVbri && !xingCounts && start->first.frameLength > 0)
    start->sample = SampleFrames(record->file, ops, record->stagingBuffer, start->first, start->firstFrameOffset,
                                 audioEnd);
  // The engine is fed from the first frame on, so that it starts on the frame
  // the header bits and the VBRI or Xing header come from.
  ops.seek(record->file, start->firstFrameOffset + n);
  FeedRead(record, ops, n);
  return true;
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

namespace {

// The length and figures of a stream with a VBRI header: its frame count,
// less the delay it states, unless the stream was decoded whole.
void EstimateVbriStream(InputRecord* record, StreamStart* start, uint64_t audioBytes, bool decodedWhole) {
  record->skipCount = VbriSkipCount(start->vbri.delay, record->channels);
  record->vbrQuality = start->vbri.quality;
  start->variable = true;
  start->statedQuality = start->vbri.quality;
  uint64_t sampleFrames = 0;
  if (decodedWhole) {
    record->pcmLength = DecodedPcmLength(record->stagedCount, record->skipCount);
    sampleFrames = static_cast<uint64_t>(record->pcmLength) / record->channels / 2;
  } else {
    record->pcmLength = VbriPcmLength(start->vbri.frames, record->sampleRate, record->channels, record->skipCount);
    sampleFrames = VbriSampleFrames(start->vbri.frames, record->sampleRate, record->channels, record->skipCount);
  }
  if (audioBytes != 0)
    record->vbrKilobits = VbriKilobits(audioBytes, sampleFrames, record->sampleRate, record->averageBitrate);
}

// Whether a stream without a VBRI header varies in bitrate, and the quality its Xing header states.
void DescribeVariation(const InputRecord* record, StreamStart* start) {
  const XingInfo& xing = start->xing;
  if (start->hasXing) {
    start->variable = !xing.cbr;
    if (start->variable && (xing.flags & kXingQualityFlag) != 0 && xing.quality >= 1 && xing.quality <= 100)
      start->statedQuality = static_cast<int32_t>(xing.quality);
    return;
  }
  // The scan's frames differ in bitrate when their average is not the first one's.
  const bool scanVaried =
      start->first.bitrate > 0 && record->averageBitrate != static_cast<uint32_t>(start->first.bitrate);
  start->variable = scanVaried || !start->sample.oneBitrate;
}

// The length of a stream without a VBRI header that was not decoded whole:
// from the Xing counts, else the sampled frames, else the average bitrate.
void EstimateLength(InputRecord* record, const StreamStart& start, uint64_t audioBytes) {
  const XingInfo& xing = start.xing;
  // The engine drops the Xing frame and, with a LAME tag, the encoder delay and padding: so does the count.
  if (start.hasXing && xing.frames > 0 && XingCountsFit(xing, audioBytes)) {
    // The whole stream's average describes a VBR source better than eight frames; on whole
    // kbit/s it stays a bitrate the options dialog can show.
    const int32_t average = XingAverageBitrate(xing, audioBytes);
    if (!xing.cbr && average >= 500) record->averageBitrate = RoundedKbps(static_cast<uint32_t>(average));
    record->pcmLength = XingPcmLength(XingGaplessSamples(xing), record->channels);
    return;
  }
  const BitrateSample& sample = start.sample;
  if (start.variable && sample.places > 0 && sample.framesPerByte > 0) {
    record->pcmLength = SampledPcmLength(audioBytes, sample.framesPerByte, record->sampleRate, record->channels);
    record->averageBitrate = SampledBitrate(sample.framesPerByte, record->sampleRate);
    return;
  }
  record->pcmLength =
      CbrPcmLength(audioBytes, record->averageBitrate, record->sampleRate, record->channels, record->stagedCount);
}

}  // namespace

void FinishEstimate(InputRecord* record, StreamStart* start, uint64_t audioBytes) {
  record->mode = start->bits.mode;
  record->modeExtension = start->bits.modeExtension;
  start->variable = false;
  start->statedQuality = 0;
  // A header frame copied from another file, or a file cut short, tells of
  // frames that are not there: the stream is then read as one without it,
  // the same care the Xing counts get.
  if (start->hasVbri && !VbriCountsFit(start->vbri, audioBytes)) start->hasVbri = false;
  // A stream shorter than the scan, or one whose format changed within it,
  // was decoded whole: its length is what was staged.
  const bool decodedWhole = record->endOfInput != 0 || AudioEnded(record);
  if (start->hasVbri) {
    EstimateVbriStream(record, start, audioBytes, decodedWhole);
    return;
  }
  record->skipCount = 0;
  record->vbrQuality = 0;
  DescribeVariation(record, start);
  if (decodedWhole)
    record->pcmLength = DecodedPcmLength(record->stagedCount, 0);
  else
    EstimateLength(record, *start, audioBytes);
}

namespace {

// Skipped bytes (a VBRI delay) go from the front of the staged PCM, however
// many frames they span.
void DropSkipped(InputRecord* record) {
  if (record->skipCount <= 0) return;
  if (record->skipCount > record->stagedCount) {
    record->skipCount -= record->stagedCount;
    record->stagedCount = 0;
  } else {
    DropFront(record, record->skipCount);
    record->skipCount = 0;
  }
}

// Copies up to count bytes of the staged PCM to out; the bytes copied.
int32_t TakeStaged(InputRecord* record, uint8_t* out, int32_t count) {
  const int32_t n = count < record->stagedCount ? count : record->stagedCount;
  if (n <= 0) return 0;
  std::memcpy(out, record->stagingBuffer, static_cast<size_t>(n));
  DropFront(record, n);
  return n;
}

// What feeding the engine from the file came to.
enum class Feed {
  Fed,    // bytes were read and fed
  Full,   // the engine had no room: nothing was read, which is not the end of the file
  Ended,  // a read that was asked for came back empty, or the input had ended: it is ended now
};

Feed FeedFromFile(InputRecord* record, const InputFileOps& ops) {
  uint32_t room = 0;
  // A failed query leaves room 0, as a full engine: nothing is read, and an
  // engine that cannot go on without input then ends it.
  DecoderInputRoom(record->decoder, &room);
  if (room > kReadUnit) room = kReadUnit;
  if (room == 0) return Feed::Full;
  // Once ended, the input stays ended. A long stretch that holds no frame ends it
  // rather than being read to its end in one call.
  const bool reading = record->endOfInput == 0 && record->bytesWithoutFrame < kMaxBytesWithoutFrame;
  const uint32_t n = reading ? ops.read(record->file, record->readBuffer, room) : 0;
  if (n == 0) {
    EndInput(record);
    return Feed::Ended;
  }
  FeedRead(record, ops, n);
  return Feed::Fed;
}

// The first decode after a feed. A full engine that cannot go on holds bytes
// it will never use: the input ends there, and the engine decodes once more.
DecoderStatus DecodeAfterFeed(InputRecord* record, Feed feed, uint32_t* produced) {
  const DecoderStatus status = DecodeIntoStaging(record, produced);
  if (feed != Feed::Full || DecoderSucceeded(status) || record->endOfInput != 0) return status;
  EndInput(record);
  return DecodeIntoStaging(record, produced);
}

// What became of one decode.
enum class Decoded {
  Staged,      // a frame of the stream, or silence for a failure in the middle of it
  Dropped,     // a frame of another format, kept out of the staging buffer
  WantsInput,  // the engine asks for input that the file may still hold
  Stuck,       // nothing more comes: the input has ended, the retries are spent or the format changed
};

Decoded SettleDecode(InputRecord* record, DecoderStatus status, uint32_t* produced, int* budget) {
  const bool ended = record->endOfInput != 0;
  // Once the input has ended, no more can come: asking for it ends the audio.
  if (status == kDecoderNeedMoreInput && !ended) return Decoded::WantsInput;
  if (DecoderSucceeded(status)) {
    if (*produced > 0 && !FrameKeepsFormat(record))
      return DropOtherFormat(record, status) ? Decoded::Stuck : Decoded::Dropped;
    KeepFrame(record, *produced);
    return Decoded::Staged;
  }
  // A failure in the middle of the stream is answered with silence, a few times in a row at most.
  if (--*budget > 0 && !ended) {
    *produced = InsertSilence(record);
    return Decoded::Staged;
  }
  return Decoded::Stuck;
}

// Decodes into the staging buffer until it holds wanted bytes, has no room
// for another frame or the engine wants input; false when the engine is stuck.
bool DecodeUntilMet(InputRecord* record, int32_t wanted, Feed feed) {
  int budget = kRetryBudget;
  uint32_t produced = 0;
  for (DecoderStatus status = DecodeAfterFeed(record, feed, &produced);;
       status = DecodeIntoStaging(record, &produced)) {
    const Decoded decoded = SettleDecode(record, status, &produced, &budget);
    if (decoded == Decoded::Stuck) return false;
    if (decoded == Decoded::WantsInput) return true;
    if (decoded == Decoded::Staged &&
        (record->stagedCount >= wanted || !StagingHasRoom(record) || produced == 0))
      return true;
  }
}

}  // namespace

int32_t DeliverPcm(InputRecord* record, const InputFileOps& ops, uint8_t* out, int32_t count) {
  if (count <= 0) return 0;
  int32_t delivered = 0;
  for (;;) {
    DropSkipped(record);
    delivered += TakeStaged(record, out + delivered, count - delivered);
    if (delivered == count || AudioEnded(record)) return delivered;
    const Feed feed = FeedFromFile(record, ops);
    if (!DecodeUntilMet(record, count - delivered, feed) && record->stagedCount == 0) return delivered;
  }
}
