/*
 * Implements the real clock by forwarding to the standard steady and system clocks and a blocking
 * thread sleep.
 */
#include "shared/base/clock.hpp"

#include <thread>

namespace base {

namespace {

class SystemClock final : public Clock {
 public:
  Mono now() override { return std::chrono::steady_clock::now(); }
  Wall wall() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }
};

}  // namespace

void Clock::pause(std::chrono::milliseconds period) {
  std::this_thread::sleep_for(period);
}

std::shared_ptr<Clock> system_clock() {
  // Built on the first call; every caller shares ownership of this one instance.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace base
