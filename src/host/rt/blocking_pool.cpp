#include "host/rt/blocking_pool.hpp"

#include <thread>

#include "platform/posix/thread_name.hpp"
#include "shared/debug/thread_tag.hpp"

namespace rt::detail {

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  if (queue_.size() <= idle_ || threads_ >= thread_limit_) {
    lock.unlock();
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread(debug::with_thread_tag("host-rt", [this] {
      platform::posix::name_this_thread("host-rt");
      serve();
    })).detach();
  } catch (...) {
    // No thread to be had: the job waits for one of the running threads, or,
    // when there is none, is taken back and the caller told.
    std::lock_guard relock(mutex_);
    --threads_;
    if (threads_ == 0) {
      queue_.pop_back();
      throw;
    }
  }
}

void BlockingPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = work_cv_.wait_for(lock, keep_idle, [this] { return !queue_.empty(); });
    --idle_;
    if (!got) {
      --threads_;
      return;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace rt::detail
