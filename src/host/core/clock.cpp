/*
 * Implements the clock interface on the standard library's clocks and thread sleep, shared
 * process-wide through one accessor.
 */
#include "host/core/clock.hpp"

#include <thread>

namespace core {

namespace {

class SystemClock final : public Clock {
 public:
  // Monotonic, so deadlines hold when the system time is changed.
  Mono now() override { return std::chrono::steady_clock::now(); }
  Wall wall() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // Built on the first call, and only once even if threads race.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace core
