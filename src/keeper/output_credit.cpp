/*
 * Counts bytes sent but not yet taken in, under one mutex, and holds the reader back until the
 * count is within the window or close() has ended the waiting for good.
 */
#include "keeper/output_credit.hpp"

#include <algorithm>

namespace keeper {

void OutputCredit::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || outstanding_ <= window; });
}

void OutputCredit::sent(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  outstanding_ += bytes;
}

void OutputCredit::consumed(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Clamped because the count is unsigned: 100 consumed with 60 outstanding gives 0 and does not
    // wrap round.
    outstanding_ -= std::min(bytes, outstanding_);
  }
  room_.notify_all();
}

void OutputCredit::clear() {
  {
    std::lock_guard lock(mutex_);
    outstanding_ = 0;
  }
  room_.notify_all();
}

void OutputCredit::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

std::uint64_t OutputCredit::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

}  // namespace keeper
