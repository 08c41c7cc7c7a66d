// The runtime's pool for blocking work: a thread per job in flight, up to a
// bound, with idle threads kept for a while and then let go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "host/rt/rt.hpp"

namespace rt::detail {

class BlockingPool {
 public:
  // Enough for every session's and client's blocking calls at once; beyond
  // it jobs queue rather than exhaust the process's threads.
  static constexpr std::size_t max_threads = 512;
  static constexpr std::chrono::seconds keep_idle{10};

  explicit BlockingPool(std::size_t thread_limit = max_threads) : thread_limit_(thread_limit) {}

  void submit(Job job);

 private:
  void serve();

  const std::size_t thread_limit_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace rt::detail
