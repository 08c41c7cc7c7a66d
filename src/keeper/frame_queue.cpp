#include "keeper/frame_queue.hpp"

#include <utility>

namespace keeper {

namespace {

using Queue = base::OutboundQueue<std::string>;

Queue::Bound frame_bound(std::size_t limit) {
  // The bytes of a batch count until they are written: a write in flight
  // still holds them. The writer polls while output flows (see `take`), so
  // only a parked writer is woken.
  return Queue::Bound{limit, [](const std::string& frame) { return frame.size(); },
                      Queue::WhenFull::close, Queue::Counted::until_written,
                      Queue::Wake::when_parked};
}

}  // namespace

FrameQueue::FrameQueue(std::size_t limit, std::function<void()> wake, std::function<void()> close)
    : queue_(frame_bound(limit)), close_(std::move(close)) {
  queue_.set_wake(std::move(wake));
}

void FrameQueue::close_connection() {
  queue_.close();
  if (close_) close_();
}

FrameQueue::Pushed FrameQueue::push(std::string frame) {
  switch (queue_.push(std::move(frame))) {
    case Queue::Pushed::queued:
      return Pushed::queued;
    case Queue::Pushed::overflow:
      if (close_) close_();
      return Pushed::overflow;
    case Queue::Pushed::refused:
    case Queue::Pushed::closed:
      break;
  }
  return Pushed::dropped;
}

FrameQueue::Batch FrameQueue::take() {
  // A bounded batch keeps one write's gather list short.
  constexpr std::size_t max_frames = 256;
  const auto now = std::chrono::steady_clock::now();
  const bool flowing = now - last_frames_ < nap_length;
  Queue::Batch taken = queue_.take(max_frames, flowing ? Queue::Park::no : Queue::Park::yes);
  Batch batch;
  batch.frames = std::move(taken.items);
  batch.finished = taken.finished;
  if (!batch.frames.empty()) {
    last_frames_ = now;
  } else if (!batch.finished) {
    batch.nap = flowing;
  }
  return batch;
}

}  // namespace keeper
