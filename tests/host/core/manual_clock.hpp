// A clock that moves only when the test moves it: Core's periodic threads
// wait on it, and a wait ends once the test has advanced past its end (or
// stopped the clock, which ends every wait at once, for good).
#pragma once

#include <condition_variable>
#include <mutex>

#include "host/core/clock.hpp"

namespace core_test {

class ManualClock final : public core::Clock {
 public:
  Mono now() override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  Wall wall() override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void sleep_for(std::chrono::milliseconds period) override {
    std::unique_lock lock(mutex_);
    const Mono until = mono_ + period;
    ++sleepers_;
    ++naps_;
    moved_.notify_all();
    moved_.wait(lock, [&] { return stopped_ || mono_ >= until; });
    --sleepers_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    mono_ += by;
    wall_ += by;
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
  bool stopped_ = false;
};

}  // namespace core_test
