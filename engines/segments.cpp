#include "engines/segments.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/side_info.h"
#include "formats/frame_header.h"

SegmentPlan SegmentPlanFor(int32_t samplesPerFrame, bool vbr) {
  SegmentPlan plan{};
  plan.samplesPerFrame = samplesPerFrame;
  plan.framesPerSegment = kSegmentSamples / samplesPerFrame;
  plan.preRoll = (vbr ? kVbrPreRollSamples : kPreRollSamples) / samplesPerFrame;
  plan.postRoll = kPostRollSamples / samplesPerFrame;
  return plan;
}

SegmentPipeline::SegmentPipeline(SegmentWork work, const void* context) : work_(work), context_(context) {}

SegmentPipeline* SegmentPipeline::Create(int32_t threads, int32_t slots, size_t inputBytes, size_t outputBytes,
                                         SegmentWork work, const void* context) {
  if (threads < 1 || threads > kMaxSegmentThreads || slots < 3) return nullptr;
  SegmentPipeline* p = new (std::nothrow) SegmentPipeline(work, context);
  if (p == nullptr) return nullptr;
  try {
    p->jobs_.resize(static_cast<size_t>(slots));
    p->states_.assign(static_cast<size_t>(slots), State::Free);
    for (SegmentJob& job : p->jobs_) {
      job.input.reserve(inputBytes);
      job.output.reserve(outputBytes);
      job.cancel = &p->cancel_;
    }
    p->threads_.reset(new zebthreads::Thread[static_cast<size_t>(threads)]);
  } catch (const std::bad_alloc&) {
    delete p;
    return nullptr;
  }
  if (!p->queued_.Ok() || !p->finished_.Ok()) {
    delete p;
    return nullptr;
  }
  for (int32_t t = 0; t < threads; ++t) {
    if (!p->threads_[t].Start(&SegmentPipeline::WorkerEntry, p)) {
      delete p;  // the workers started so far are stopped and joined
      return nullptr;
    }
    p->threadCount_ = t + 1;
  }
  return p;
}

SegmentPipeline::~SegmentPipeline() {
  {
    zebthreads::MutexGuard hold(mutex_);
    stopping_ = true;
    cancel_.store(true);
  }
  queued_.Post(threadCount_);
  for (int32_t t = 0; t < threadCount_; ++t) threads_[t].Join();
}

void SegmentPipeline::WorkerEntry(void* self) { static_cast<SegmentPipeline*>(self)->WorkerLoop(); }

void SegmentPipeline::WorkerLoop() {
  for (;;) {
    queued_.Wait();
    size_t slot;
    {
      zebthreads::MutexGuard hold(mutex_);
      if (stopping_) return;
      slot = nextRun_;
      nextRun_ = (nextRun_ + 1) % jobs_.size();
      states_[slot] = State::Running;
    }
    bool ok = false;
    try {
      ok = work_(context_, &jobs_[slot]);
    } catch (...) {
      ok = false;  // a worker is no place for an exception to end the host
    }
    {
      zebthreads::MutexGuard hold(mutex_);
      jobs_[slot].ok = ok;
      states_[slot] = State::Done;
    }
    finished_.Post();
  }
}

bool SegmentPipeline::Redo(SegmentJob* job) {
  try {
    return work_(context_, job);
  } catch (...) {
    return false;
  }
}

SegmentJob* SegmentPipeline::NextFree() {
  zebthreads::MutexGuard hold(mutex_);
  if (inFlight_ == jobs_.size()) return nullptr;
  const size_t slot = nextFill_;
  nextFill_ = (nextFill_ + 1) % jobs_.size();
  ++inFlight_;
  states_[slot] = State::Filling;
  SegmentJob* job = &jobs_[slot];
  job->input.clear();
  job->output.clear();
  job->ok = false;
  job->last = false;
  job->stopFrame = 0;
  return job;
}

void SegmentPipeline::Submit(SegmentJob* job) {
  {
    zebthreads::MutexGuard hold(mutex_);
    states_[static_cast<size_t>(job - jobs_.data())] = State::Queued;
  }
  queued_.Post();
}

SegmentJob* SegmentPipeline::TakeOldest() {
  zebthreads::MutexGuard hold(mutex_);
  for (;;) {
    if (inFlight_ == 0 || states_[oldest_] == State::Filling) return nullptr;
    if (states_[oldest_] == State::Done) return &jobs_[oldest_];
    mutex_.unlock();
    finished_.Wait();
    mutex_.lock();
  }
}

void SegmentPipeline::Release(SegmentJob* job) {
  zebthreads::MutexGuard hold(mutex_);
  const size_t slot = static_cast<size_t>(job - jobs_.data());
  if (slot != oldest_ || inFlight_ == 0) return;
  states_[slot] = State::Free;
  oldest_ = (oldest_ + 1) % jobs_.size();
  --inFlight_;
}

void SegmentPipeline::Discard(SegmentJob* job) {
  zebthreads::MutexGuard hold(mutex_);
  const size_t slot = static_cast<size_t>(job - jobs_.data());
  const size_t newest = (nextFill_ + jobs_.size() - 1) % jobs_.size();
  if (slot != newest || inFlight_ == 0 || states_[slot] != State::Filling) return;
  states_[slot] = State::Free;
  nextFill_ = newest;
  --inFlight_;
}

namespace {

constexpr size_t kMaxReservoirBytes = kMaxMainDataBegin;

// Offsets of the whole frames in bytes (and the end of the last); false
// when something there is not a frame.
bool IndexFrames(const std::vector<uint8_t>& bytes, std::vector<size_t>* offsets) {
  offsets->clear();
  size_t at = 0;
  while (at < bytes.size()) {
    FrameHeader h{};
    if (ParseFrameHeader(bytes.data() + at, bytes.size() - at, &h) != ParseResult::Ok || h.frameLength > bytes.size() - at)
      return false;
    offsets->push_back(at);
    at += h.frameLength;
  }
  offsets->push_back(at);
  return true;
}

}  // namespace

bool SegmentSplitter::Reserve(size_t frameBytes) {
  const size_t frames = static_cast<size_t>(kJoinLookBackFrames + kJoinWindowFrames + plan_.postRoll + 16);
  try {
    tail_.reserve(frames * frameBytes);
    tailOffsets_.reserve(frames + 1);
    const size_t segmentFrames = static_cast<size_t>(plan_.framesPerSegment + plan_.preRoll + plan_.postRoll + 16);
    jobOffsets_.reserve(segmentFrames);
    firstOffsets_.reserve(segmentFrames);
    firstCoding_.reserve(segmentFrames * frameBytes);
    reservoirTo_.reserve(kMaxReservoirBytes);
    reservoirFrom_.reserve(kMaxReservoirBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The first frame from the cut on where the frames of `before` can be
// followed by those of `after` in the way asked for; -1 when none in the
// window can.
int64_t SegmentSplitter::ChooseJoin(const Frames& before, const Frames& after, int64_t cut, JoinKind kind) const {
  for (int64_t f = cut; f < cut + kJoinWindowFrames; ++f) {
    const int64_t b = f - before.first;  // index of frame f in before
    const int64_t a = f - after.first;
    if (b < 1 || b >= before.count() || a < kJoinLookBackFrames || a >= after.count()) continue;
    const size_t* bo = before.offsets->data();
    const size_t* ao = after.offsets->data();
    if (kind == JoinKind::Converged) {
      // Both instances made the same bytes from here on: the join is
      // where the stream of one instance would be.
      bool same = b + kConvergedFrames < before.count() && a + kConvergedFrames < after.count();
      for (int64_t k = 0; same && k < kConvergedFrames; ++k) {
        const size_t lb = bo[b + k + 1] - bo[b + k];
        same = lb == ao[a + k + 1] - ao[a + k] &&
               std::memcmp(before.bytes->data() + bo[b + k], after.bytes->data() + ao[a + k], lb) == 0;
      }
      if (same) return f;
      continue;
    }
    SideInfo last{}, mine{}, theirs{};
    if (!ReadSideInfo(before.bytes->data() + bo[b - 1], bo[b] - bo[b - 1], &last) ||
        !ReadSideInfo(before.bytes->data() + bo[b], bo[b + 1] - bo[b], &mine) ||
        !ReadSideInfo(after.bytes->data() + ao[a], ao[a + 1] - ao[a], &theirs))
      continue;
    if (kind == JoinKind::SameReservoir && theirs.mainDataBegin != mine.mainDataBegin) continue;
    if (kind == JoinKind::ReservoirRoom && theirs.mainDataBegin > mine.mainDataBegin) continue;
    bool legal = last.channels == theirs.channels;
    for (int ch = 0; legal && ch < theirs.channels; ++ch)
      legal = BlockSequenceLegal(last.blockType[last.granules - 1][ch], theirs.blockType[0][ch]);
    if (legal) return f;
  }
  return -1;
}

namespace {

// The offsets in bytes of the last `count` main-data bytes before the frame
// at index `frame` (front: the earliest); false when the frames before it
// hold fewer.
bool MainDataBefore(const std::vector<uint8_t>& bytes, const std::vector<size_t>& offsets, int64_t frame,
                    int32_t count, std::vector<size_t>* at) {
  if (count < 0 || static_cast<size_t>(count) > at->capacity()) return false;
  at->assign(static_cast<size_t>(count), 0);
  int32_t left = count;
  for (int64_t f = frame - 1; f >= 0 && left > 0; --f) {
    SideInfo s{};
    const size_t begin = offsets[static_cast<size_t>(f)];
    const size_t end = offsets[static_cast<size_t>(f) + 1];
    if (!ReadSideInfo(bytes.data() + begin, end - begin, &s)) return false;
    for (size_t p = end; p > begin + static_cast<size_t>(s.mainDataStart) && left > 0;)
      (*at)[static_cast<size_t>(--left)] = --p;
  }
  return left == 0;
}

}  // namespace

// The reservoir bytes of `before` in front of the join take the bytes that
// `after`'s frame there reaches back for; the rest of them is zeroed.
bool SegmentSplitter::Patch(const Frames& before, const Frames& after, int64_t join) {
  const int64_t b = join - before.first;
  const int64_t a = join - after.first;
  SideInfo mine{}, theirs{};
  const size_t* bo = before.offsets->data();
  const size_t* ao = after.offsets->data();
  if (!ReadSideInfo(before.bytes->data() + bo[b], bo[b + 1] - bo[b], &mine) ||
      !ReadSideInfo(after.bytes->data() + ao[a], ao[a + 1] - ao[a], &theirs) ||
      theirs.mainDataBegin > mine.mainDataBegin)
    return false;
  std::vector<size_t>& to = reservoirTo_;
  std::vector<size_t>& from = reservoirFrom_;
  if (!MainDataBefore(*before.bytes, *before.offsets, b, mine.mainDataBegin, &to) ||
      !MainDataBefore(*after.bytes, *after.offsets, a, theirs.mainDataBegin, &from))
    return false;
  const size_t spare = to.size() - from.size();
  for (size_t i = 0; i < spare; ++i) (*before.bytes)[to[i]] = 0;
  for (size_t i = 0; i < from.size(); ++i) (*before.bytes)[to[spare + i]] = (*after.bytes)[from[i]];
  return true;
}

// Codes the job again with an empty reservoir at the join. Its start is
// coded first, until it meets the first coding byte for byte; the first
// coding's frames from there on are kept. Only if it does not, all of it.
bool SegmentSplitter::Recode(SegmentJob* job, int64_t join) {
  ++recoded_;
  std::swap(job->output, firstCoding_);
  firstOffsets_.swap(jobOffsets_);
  job->output.clear();
  job->emptyReservoirFrame = static_cast<int32_t>(join - job->firstFrame);
  job->stopFrame = job->emptyReservoirFrame + kRecodeFrames;
  if (!pipeline_->Redo(job) || !IndexFrames(job->output, &jobOffsets_)) return false;
  const int64_t first = job->firstFrame + job->outputFrom;
  const int64_t made = static_cast<int64_t>(jobOffsets_.size()) - 1;
  const int64_t had = static_cast<int64_t>(firstOffsets_.size()) - 1;
  for (int64_t g = join - first + 1; g + kConvergedFrames <= std::min(made, had); ++g) {
    bool same = true;
    for (int64_t k = g; same && k < g + kConvergedFrames; ++k) {
      const size_t length = jobOffsets_[k + 1] - jobOffsets_[k];
      same = length == firstOffsets_[k + 1] - firstOffsets_[k] &&
             std::memcmp(job->output.data() + jobOffsets_[k], firstCoding_.data() + firstOffsets_[k], length) == 0;
    }
    if (!same) continue;
    job->output.resize(jobOffsets_[g]);
    job->output.insert(job->output.end(), firstCoding_.begin() + static_cast<std::ptrdiff_t>(firstOffsets_[g]),
                       firstCoding_.end());
    return IndexFrames(job->output, &jobOffsets_);
  }
  job->output.clear();
  job->stopFrame = 0;
  return pipeline_->Redo(job) && IndexFrames(job->output, &jobOffsets_);
}

// Appends the joined frames of a done job to out and keeps its last frames
// for the next join.
bool SegmentSplitter::Join(SegmentJob* job, std::vector<uint8_t>* out) {
  if (!IndexFrames(job->output, &jobOffsets_)) return false;
  Frames after{&job->output, &jobOffsets_, job->firstFrame + job->outputFrom};
  int64_t from = after.first;  // the first stream frame of this job that goes out
  if (haveTail_) {
    Frames before{&tail_, &tailOffsets_, tailFirst_};
    const int64_t cut = KeptStart(job->index) / plan_.samplesPerFrame;
    // The best join the window offers: where both instances have come to
    // the same stream, else where their reservoirs agree, else where the
    // later one's frame finds room in the earlier one's reservoir.
    int64_t join = -1;
    for (JoinKind kind : {JoinKind::Converged, JoinKind::SameReservoir, JoinKind::ReservoirRoom})
      if (join < 0) join = ChooseJoin(before, after, cut, kind);
    if (join < 0) {
      // None: the later segment is coded again with an empty reservoir
      // where the block types allow.
      join = ChooseJoin(before, after, cut, JoinKind::BlocksOnly);
      if (join < 0) join = cut;
      if (!Recode(job, join)) return false;
    }
    if (!Patch(before, after, join)) return false;
    out->insert(out->end(), tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(tailOffsets_[join - tailFirst_]));
    from = join;
  }
  // All but the frames the next join may touch go out now.
  int64_t keepFrom = after.first + after.count();
  if (!job->last) keepFrom = std::max(from, KeptStart(job->index + 1) / plan_.samplesPerFrame - kJoinLookBackFrames);
  keepFrom = std::min(keepFrom, after.first + after.count());
  const size_t a = jobOffsets_[static_cast<size_t>(from - after.first)];
  const size_t k = jobOffsets_[static_cast<size_t>(keepFrom - after.first)];
  out->insert(out->end(), job->output.begin() + static_cast<std::ptrdiff_t>(a),
              job->output.begin() + static_cast<std::ptrdiff_t>(k));
  tail_.assign(job->output.begin() + static_cast<std::ptrdiff_t>(k), job->output.end());
  tailOffsets_.clear();
  for (size_t i = static_cast<size_t>(keepFrom - after.first); i < jobOffsets_.size(); ++i)
    tailOffsets_.push_back(jobOffsets_[i] - k);
  tailFirst_ = keepFrom;
  haveTail_ = !job->last;
  if (job->last) out->insert(out->end(), tail_.begin(), tail_.end());
  return true;
}

bool SegmentSplitter::TakeOldest(std::vector<uint8_t>* out) {
  SegmentJob* job = pipeline_->TakeOldest();
  if (job == nullptr) return false;
  if (!job->ok) {
    // Short of memory on a worker, most likely: once more here, and only
    // then is the save lost.
    job->output.clear();
    job->ok = pipeline_->Redo(job);
  }
  if (!job->ok) failed_ = true;
  if (!failed_) {
    try {
      if (!Join(job, out)) failed_ = true;
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  pipeline_->Release(job);
  return true;
}

bool SegmentSplitter::OpenNext(std::vector<uint8_t>* out) {
  SegmentJob* job;
  while ((job = pipeline_->NextFree()) == nullptr) {
    if (!TakeOldest(out)) return false;  // cannot be: fewer than all slots are being filled
  }
  const int64_t spf = plan_.samplesPerFrame;
  const int64_t kept = KeptStart(nextSegment_);
  Open& o = open_[openCount_++];
  o.job = job;
  o.start = std::max<int64_t>(0, kept - plan_.preRoll * spf);
  o.end = KeptStart(nextSegment_ + 1) + plan_.postRoll * spf;
  job->index = nextSegment_;
  job->firstFrame = o.start / spf;
  job->outputFrom = std::max<int32_t>(0, static_cast<int32_t>((kept - o.start) / spf) - kJoinLookBackFrames);
  job->emptyReservoirFrame = 0;
  ++nextSegment_;
  return true;
}

bool SegmentSplitter::Take(const uint8_t* pcm, int64_t samples, std::vector<uint8_t>* out) {
  while (samples > 0 && !failed_) {
    const int64_t nextStart =
        std::max<int64_t>(0, KeptStart(nextSegment_) - plan_.preRoll * plan_.samplesPerFrame);
    if (nextStart <= taken_) {
      if (!OpenNext(out)) failed_ = true;
      continue;
    }
    int64_t n = std::min(samples, nextStart - taken_);
    for (int i = 0; i < openCount_; ++i) n = std::min(n, open_[i].end - taken_);
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(bytesPerSample_);
    for (int i = 0; i < openCount_; ++i) {
      std::vector<uint8_t>& input = open_[i].job->input;
      // Reserved for a whole segment's input at Create: never reallocates.
      if (input.size() + bytes > input.capacity()) {
        failed_ = true;
        return false;
      }
      input.insert(input.end(), pcm, pcm + bytes);
    }
    taken_ += n;
    pcm += bytes;
    samples -= n;
    while (openCount_ > 0 && open_[0].end == taken_) {
      pipeline_->Submit(open_[0].job);
      open_[0] = open_[1];
      --openCount_;
    }
  }
  return !failed_;
}

bool SegmentSplitter::Finish(std::vector<uint8_t>* out) {
  if (failed_) return false;
  if (openCount_ == 0 && nextSegment_ == 0 && !OpenNext(out)) failed_ = true;
  // A segment whose first kept frame lies past the end keeps nothing; the
  // one before it is the last and keeps everything it makes.
  while (openCount_ > 1 && KeptStart(open_[openCount_ - 1].job->index) >= taken_) {
    pipeline_->Discard(open_[openCount_ - 1].job);
    --openCount_;
  }
  for (int i = 0; i < openCount_; ++i) {
    open_[i].job->last = i == openCount_ - 1;
    pipeline_->Submit(open_[i].job);
  }
  openCount_ = 0;
  return !failed_;
}

bool SegmentSplitter::TakeNext(std::vector<uint8_t>* out) {
  if (failed_) return false;
  return TakeOldest(out) && !failed_;
}
