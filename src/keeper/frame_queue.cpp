#include "keeper/frame_queue.hpp"

#include <algorithm>
#include <utility>

namespace keeper {

FrameQueue::FrameQueue(std::size_t limit, std::function<void()> wake,
                       std::function<void()> overflowed)
    : limit_(limit), wake_(std::move(wake)), overflowed_callback_(std::move(overflowed)) {}

FrameQueue::Pushed FrameQueue::push(std::string frame) {
  std::deque<std::string> dropped;  // freed after the lock is released
  bool wake = false;
  bool overflow = false;
  {
    std::lock_guard held(lock_);
    if (closed_) return Pushed::dropped;
    if (bytes_ + frame.size() > limit_) {
      closed_ = true;
      overflowed_ = true;
      overflow = true;
      dropped.swap(frames_);
      for (const std::string& f : dropped) bytes_ -= f.size();
    } else {
      bytes_ += frame.size();
      frames_.push_back(std::move(frame));
      wake = std::exchange(writer_waiting_, false);
    }
  }
  if (overflow) {
    if (overflowed_callback_) overflowed_callback_();
    return Pushed::overflow;
  }
  if (wake && wake_) wake_();
  return Pushed::queued;
}

FrameQueue::Batch FrameQueue::take() {
  std::lock_guard held(lock_);
  Batch batch;
  // A bounded batch keeps one write's gather list short.
  constexpr std::size_t max_frames = 256;
  while (!frames_.empty() && batch.frames.size() < max_frames) {
    batch.frames.push_back(std::move(frames_.front()));
    frames_.pop_front();
  }
  batch.finished = batch.frames.empty() && (finished_ || closed_);
  auto now = std::chrono::steady_clock::now();
  if (!batch.frames.empty()) {
    last_frames_ = now;
  } else if (!batch.finished) {
    batch.nap = now - last_frames_ < nap_length;
    writer_waiting_ = !batch.nap;
  }
  return batch;
}

void FrameQueue::written(std::size_t bytes) {
  std::lock_guard held(lock_);
  bytes_ -= std::min(bytes, bytes_);
}

void FrameQueue::broken() {
  std::deque<std::string> dropped;
  std::lock_guard held(lock_);
  closed_ = true;
  dropped.swap(frames_);
  bytes_ = 0;
}

std::size_t FrameQueue::queued_bytes() const {
  std::lock_guard held(lock_);
  return bytes_;
}

bool FrameQueue::overflowed() const {
  std::lock_guard held(lock_);
  return overflowed_;
}

void FrameQueue::senders_gone() {
  bool wake = false;
  {
    std::lock_guard held(lock_);
    finished_ = true;
    wake = std::exchange(writer_waiting_, false);
  }
  if (wake && wake_) wake_();
}

FrameQueue::Sender::~Sender() {
  queue_->senders_gone();
}

}  // namespace keeper
