// A clock that moves only when the test moves it: the periodic threads of
// the code under test wait on it, and a wait ends once the test has advanced
// past its end (or stopped the clock, which ends every wait at once, for
// good).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "shared/base/clock.hpp"
#include "shared/debug/thread_tag.hpp"

namespace test_support {

class ManualClock final : public base::Clock {
 public:
  // Starts at the real time, so that time points read elsewhere compare.
  ManualClock() = default;
  ManualClock(Mono mono, Wall wall) : mono_(mono), wall_(wall) {}

  Mono now() override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  Wall wall() override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void sleep_for(std::chrono::milliseconds period) override {
    const std::string tag = debug::thread_tag();
    std::unique_lock lock(mutex_);
    const Mono until = mono_ + period;
    ++sleepers_;
    ++naps_;
    ++naps_by_tag_[tag];
    moved_.notify_all();
    moved_.wait(lock, [&] { return stopped_ || mono_ >= until; });
    --sleepers_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    mono_ += by;
    wall_ += std::chrono::duration_cast<Wall::duration>(by);
    moved_.notify_all();
  }
  // Waits (in real time, at most `limit`) until `count` threads sleep on it.
  bool wait_for_sleepers(int count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return moved_.wait_for(lock, limit, [&] { return sleepers_ >= count; });
  }
  // How many waits have begun so far.
  long naps() {
    std::lock_guard lock(mutex_);
    return naps_;
  }
  // Waits (in real time, at most `limit`) until that many waits have begun.
  bool wait_for_naps(long count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return moved_.wait_for(lock, limit, [&] { return naps_ >= count; });
  }
  // The same, counting only the waits of the threads with this tag
  // (`debug::with_thread_tag`).
  bool wait_for_naps_of(const std::string& tag, long count,
                        std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return moved_.wait_for(lock, limit, [&] { return naps_by_tag_[tag] >= count; });
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    moved_.notify_all();
  }
  ~ManualClock() override { stop(); }

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  Mono mono_ = std::chrono::steady_clock::now();
  Wall wall_ = std::chrono::system_clock::now();
  int sleepers_ = 0;
  long naps_ = 0;
  std::map<std::string, long> naps_by_tag_;
  bool stopped_ = false;
};

}  // namespace test_support
