// Where timed rules read the time and how periodic threads wait: the
// system's clocks, or a test's manual clock whose waits end when the test
// moves it on. Every part of the host and the keeper that times something
// takes one of these instead of reading a real clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace base {

class Clock {
 public:
  using Mono = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Mono now() = 0;
  virtual Wall wall() = 0;
  // Waits `period` of this clock's time; periodic threads wait here
  // between their passes.
  virtual void sleep_for(std::chrono::milliseconds period) = 0;

  std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall().time_since_epoch()).count();
  }

  // A real pause between two looks at something that moves on its own (a
  // child process, another thread, a window being built): no rule is timed
  // by it, and a test's clock cannot move what it waits for, so every clock
  // really waits here.
  static void pause(std::chrono::milliseconds period);
};

// The steady and system clocks and a real sleep.
std::shared_ptr<Clock> system_clock();

}  // namespace base
