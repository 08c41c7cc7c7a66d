#include "shared/base/coalescer.hpp"

namespace base {

namespace {

// The coalescer whose pass runs on this thread, so that a pass asking for
// itself again does not wait for its own end.
thread_local const Coalescer* running_here = nullptr;

}  // namespace

void Coalescer::run(const std::function<void()>& pass) {
  if (running_here == this) {
    pass();
    return;
  }
  std::unique_lock held(mutex_);
  const std::uint64_t mine = ++asked_;
  ++waiting_;
  for (;;) {
    if (served_ >= mine) {
      --waiting_;
      return;
    }
    if (!running_) break;
    done_.wait(held);
  }
  --waiting_;
  // This pass begins after every call counted so far.
  const std::uint64_t covers = asked_;
  running_ = true;
  held.unlock();
  running_here = this;
  bool finished = false;
  try {
    pass();
    finished = true;
  } catch (...) {
    running_here = nullptr;
    held.lock();
    running_ = false;
    held.unlock();
    done_.notify_all();
    throw;
  }
  running_here = nullptr;
  held.lock();
  running_ = false;
  if (finished && covers > served_) served_ = covers;
  held.unlock();
  done_.notify_all();
}

std::size_t Coalescer::waiting() const {
  std::lock_guard held(mutex_);
  return waiting_;
}

}  // namespace base
