#include "keeper/frame_queue.hpp"

#include <limits>
#include <utility>

namespace keeper {

namespace {

using Frames = base::OutboundQueue<OutgoingFrame>;

Frames::Bound frame_bound(std::size_t limit) {
  // The bytes of a batch count until they are written: a write in flight,
  // and the frames waiting for their lane's turn, still hold them. The
  // writer polls while output flows (see `take`), so only a parked writer is
  // woken.
  return Frames::Bound{limit, [](const OutgoingFrame& frame) { return frame.frame.size(); },
                       Frames::WhenFull::close, Frames::Counted::until_written,
                       Frames::Wake::when_parked};
}

}  // namespace

FrameQueue::FrameQueue(std::size_t limit, std::function<void()> wake, std::function<void()> close)
    : queue_(frame_bound(limit)), wake_(std::move(wake)), close_(std::move(close)) {
  queue_.set_wake(wake_);
}

void FrameQueue::broken() {
  dropping_ = true;
  queue_.close();
}

void FrameQueue::close_connection() {
  dropping_ = true;
  queue_.close();
  if (close_) close_();
}

FrameQueue::Pushed FrameQueue::push(std::string frame, std::string session, bool prompt) {
  switch (queue_.push(OutgoingFrame{std::move(frame), std::move(session)})) {
    case Frames::Pushed::queued:
      if (prompt && wake_) wake_();
      return Pushed::queued;
    case Frames::Pushed::overflow:
      dropping_ = true;
      if (close_) close_();
      return Pushed::overflow;
    case Frames::Pushed::refused:
    case Frames::Pushed::closed:
      break;
  }
  return Pushed::dropped;
}

FrameQueue::Batch FrameQueue::take() {
  const auto now = std::chrono::steady_clock::now();
  const bool flowing = now - last_frames_ < nap_length;
  // Everything waiting joins the lanes, so a frame that came last can still
  // go in the next batch. With frames in the lanes the writer has work and
  // does not park.
  const bool staged = !lanes_.empty();
  Frames::Batch taken = queue_.take(std::numeric_limits<std::size_t>::max(),
                                    staged || flowing ? Frames::Park::no : Frames::Park::yes);
  if (dropping_) {
    lanes_.clear();
    taken.items.clear();
  }
  for (OutgoingFrame& frame : taken.items) lanes_.add(std::move(frame));
  Batch batch;
  batch.frames = lanes_.take_batch();
  batch.finished = taken.finished && batch.frames.empty();
  if (!batch.frames.empty()) {
    last_frames_ = now;
  } else if (!batch.finished) {
    batch.nap = flowing;
  }
  return batch;
}

}  // namespace keeper
