// Long saves coded in segments on worker threads.
//
// The stream is cut near fixed frame positions: segment i holds the frames
// from about i x S to about (i + 1) x S of the whole stream, whatever the
// number of threads or the caller's block sizes. Its own library instance
// starts P frames earlier (pre-roll), so that its psychoacoustic state, its
// filter banks and its bit reservoir have settled by its first frame, and
// codes on Q frames past its end (post-roll), so that its last frames see
// the block types to come. Two neighbours overlap by P + Q frames; they are
// joined at the first frame F from the nominal cut on where the join is a
// legal stream: the earlier segment leaves at least as many unused reservoir
// bytes before F as the later one's frame F takes from before it, and the
// block types of the two sides follow each other. The later segment's bytes
// of frame F are copied into that reservoir space, what remains of it is
// zeroed. Every frame is then the natural frame of one instance; none is cut
// short of bits. Should no frame of the window qualify, the later segment
// is coded once more with an empty reservoir at F (main_data_begin 0).
// Every choice depends on the PCM alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/threads.h"

// Where the cuts lie, in frames of the stream.
struct SegmentPlan {
  int32_t samplesPerFrame;
  int64_t framesPerSegment;  // S
  int32_t preRoll;           // P
  int32_t postRoll;          // Q
};

constexpr int64_t kSegmentSamples = 1152 * 1152;  // about 30 s at 44.1 kHz; whole frames at every rate
// At constant bitrate the pre-roll also lets the bit reservoir settle, which
// takes longer than the psychoacoustic state; with VBR the reservoir only
// shapes the frame sizes, not what is coded.
constexpr int32_t kPreRollSamples = 64 * 1152;
constexpr int32_t kVbrPreRollSamples = 32 * 1152;
constexpr int32_t kPostRollSamples = 36 * 1152;
// Candidate joins: the nominal cut and the frames after it.
constexpr int32_t kJoinWindowFrames = 32;
// Frames alike byte for byte that show two instances have come to one stream.
constexpr int32_t kConvergedFrames = 3;
// A segment coded again for a join is coded this far past it at first: it
// meets its first coding again well within that, and the rest is kept.
constexpr int32_t kRecodeFrames = 192;
// Frames before a join that may hold its reservoir bytes (main_data_begin
// reaches 511 bytes back, over frames of 59 bytes of main data at least).
constexpr int32_t kJoinLookBackFrames = 10;
// Saves shorter than this stay on one instance, byte for byte as always.
constexpr int64_t kMinimumSegmentedSamples = 3 * kSegmentSamples;
constexpr int32_t kMaxSegmentThreads = 16;

// Job slots for a save on `threads` workers. Segments are taken back in
// order, so a worker that finishes early holds its slot until the oldest is
// done; slots beyond one each let it go on with the next one meanwhile
// (about 4 % faster on 4 workers, 8 % on 8). The save fills two, and more than six
// beyond the workers gained nothing measurable for their memory.
constexpr int32_t SegmentSlots(int32_t threads) { return threads + 2 + (threads < 4 ? threads : 4); }

SegmentPlan SegmentPlanFor(int32_t samplesPerFrame, bool vbr);

// One segment's work: its input, where its frames lie, and what it made.
struct SegmentJob {
  int64_t index = 0;
  std::vector<uint8_t> input;  // whole sample frames of PCM, in the save's input format
  int64_t firstFrame = 0;      // stream frame of the instance's first frame
  int32_t outputFrom = 0;      // the instance's first frame that goes to output
  int32_t emptyReservoirFrame = 0;  // the instance's frame that borrows nothing; 0 none
  int32_t stopFrame = 0;            // the instance may stop once it has made this many frames; 0 none
  bool last = false;
  std::vector<uint8_t> output;  // the frames from outputFrom to the end
  bool ok = false;
  const std::atomic<bool>* cancel = nullptr;  // set when the save is dropped: stop early
};

// Codes job->input into job->output; false on failure. Runs on a worker.
using SegmentWork = bool (*)(const void* context, SegmentJob* job);

// A fixed set of job slots and worker threads. The producer fills slots in
// order, the workers take them in order, the producer takes them back in
// order. Everything is allocated at Create; nothing in the save's course.
class SegmentPipeline {
 public:
  // Null when memory or a thread cannot be had.
  static SegmentPipeline* Create(int32_t threads, int32_t slots, size_t inputBytes, size_t outputBytes,
                                 SegmentWork work, const void* context);
  // Queued jobs are dropped, running ones told to stop; waits for the workers.
  ~SegmentPipeline();
  SegmentPipeline(const SegmentPipeline&) = delete;
  SegmentPipeline& operator=(const SegmentPipeline&) = delete;

  // The next slot to fill, or null while every slot is in flight.
  SegmentJob* NextFree();
  void Submit(SegmentJob* job);
  // The oldest job in flight once it is done (waiting for it); null when none is in flight.
  SegmentJob* TakeOldest();
  // The oldest job back to the free slots.
  void Release(SegmentJob* job);
  // Hands a filled slot back unsubmitted (its segment keeps nothing).
  void Discard(SegmentJob* job);
  // Codes a taken job once more, on the calling thread.
  bool Redo(SegmentJob* job);
  int32_t Threads() const { return threadCount_; }

 private:
  enum class State { Free, Filling, Queued, Running, Done };
  SegmentPipeline(SegmentWork work, const void* context);
  static void WorkerEntry(void* self);
  void WorkerLoop();

  SegmentWork work_;
  const void* context_;
  zebthreads::Mutex mutex_;
  zebthreads::Semaphore queued_{0};
  zebthreads::Semaphore finished_{0};
  std::vector<SegmentJob> jobs_;
  std::vector<State> states_;
  size_t nextFill_ = 0;    // slot the next segment goes to
  size_t nextRun_ = 0;     // slot the next worker takes
  size_t oldest_ = 0;      // slot of the oldest segment in flight
  size_t inFlight_ = 0;    // slots from oldest_ on that are not free
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::unique_ptr<zebthreads::Thread[]> threads_;
  int32_t threadCount_ = 0;
};

// Cuts the PCM of a save into segment jobs, feeds the pipeline and joins
// the segments' frames in order.
class SegmentSplitter {
 public:
  SegmentSplitter(SegmentPipeline* pipeline, const SegmentPlan& plan, int32_t bytesPerSample)
      : pipeline_(pipeline), plan_(plan), bytesPerSample_(bytesPerSample) {}
  SegmentSplitter(const SegmentSplitter&) = delete;
  SegmentSplitter& operator=(const SegmentSplitter&) = delete;
  // Room for the frames kept across a join, frames of at most frameBytes;
  // false when memory is short.
  bool Reserve(size_t frameBytes);

  // Takes whole sample frames; the joined frames of segments taken back on
  // the way are appended to out. False once a segment has failed.
  bool Take(const uint8_t* pcm, int64_t samples, std::vector<uint8_t>* out);
  // The end of the input: the rest is submitted.
  bool Finish(std::vector<uint8_t>* out);
  // After Finish: the next done segment's frames appended to out; false
  // when none is left (or one failed: Failed()).
  bool TakeNext(std::vector<uint8_t>* out);
  bool Failed() const { return failed_; }
  // Joins that needed the segment coded again (for the tests).
  int64_t Recoded() const { return recoded_; }

 private:
  struct Open {
    SegmentJob* job;
    int64_t start;  // stream samples [start, end) the job's input covers
    int64_t end;
  };
  // Frames of a buffer: offsets[i] is the start of stream frame first + i,
  // offsets.back() the end of the last.
  struct Frames {
    std::vector<uint8_t>* bytes;
    std::vector<size_t>* offsets;
    int64_t first;
    int64_t count() const { return static_cast<int64_t>(offsets->size()) - 1; }
  };
  bool OpenNext(std::vector<uint8_t>* out);
  bool TakeOldest(std::vector<uint8_t>* out);
  bool Join(SegmentJob* job, std::vector<uint8_t>* out);
  bool Recode(SegmentJob* job, int64_t join);
  enum class JoinKind { Converged, SameReservoir, ReservoirRoom, BlocksOnly };
  int64_t ChooseJoin(const Frames& before, const Frames& after, int64_t cut, JoinKind kind) const;
  bool Patch(const Frames& before, const Frames& after, int64_t join);
  int64_t KeptStart(int64_t segment) const { return segment * plan_.framesPerSegment * plan_.samplesPerFrame; }

  SegmentPipeline* pipeline_;
  SegmentPlan plan_;
  int32_t bytesPerSample_;  // one sample frame, all channels
  int64_t taken_ = 0;       // stream samples taken so far
  int64_t nextSegment_ = 0;
  Open open_[2] = {};
  int openCount_ = 0;
  bool failed_ = false;
  int64_t recoded_ = 0;
  // The last frames of the segment taken before, from stream frame tailFirst_.
  std::vector<uint8_t> tail_;
  std::vector<size_t> tailOffsets_;
  std::vector<size_t> jobOffsets_;
  std::vector<uint8_t> firstCoding_;  // a recoded segment's first output
  std::vector<size_t> firstOffsets_;
  std::vector<size_t> reservoirTo_;  // where a join's reservoir bytes lie, on each side
  std::vector<size_t> reservoirFrom_;
  int64_t tailFirst_ = 0;
  bool haveTail_ = false;
};
