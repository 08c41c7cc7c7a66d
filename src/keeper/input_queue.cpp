#include "keeper/input_queue.hpp"

namespace keeper {

bool InputQueue::offer(std::string block) {
  {
    std::lock_guard held(lock_);
    if (closed_ || writer_gone_ || blocks_.size() >= capacity ||
        block.size() > byte_limit_ - bytes_) {
      return false;
    }
    bytes_ += block.size();
    blocks_.push_back(std::move(block));
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> InputQueue::next() {
  std::unique_lock held(lock_);
  ready_.wait(held, [&] { return !blocks_.empty() || closed_; });
  if (blocks_.empty()) return std::nullopt;
  std::string block = std::move(blocks_.front());
  blocks_.pop_front();
  bytes_ -= block.size();
  return block;
}

void InputQueue::close() {
  {
    std::lock_guard held(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

void InputQueue::writer_gone() {
  std::lock_guard held(lock_);
  writer_gone_ = true;
  blocks_.clear();
  bytes_ = 0;
}

}  // namespace keeper
