// The thread "keep-awake": takes logind's inhibitors while the sessions'
// wishes and the switches call for it, and lets them go when they no longer
// do, with a short delay before holding for plain activity and a longer one
// before letting go. The decision is `decide`, pure; the thread applies it
// through `Power`, so tests run it against a stand-in.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/posix/fd.hpp"
#include "platform/power/power.hpp"
#include "shared/base/result.hpp"

namespace core::awake {

// Plain activity holds only after this long: a short command does not keep
// the machine up.
inline constexpr std::chrono::milliseconds hold_delay{5'000};
// Letting go waits this long after the last session went quiet.
inline constexpr std::chrono::milliseconds release_delay{30'000};

// What the thread applies locks through.
struct Power {
  std::function<base::Result<platform::posix::UniqueFd>(platform::power::Hold)> inhibit =
      platform::power::inhibit;
  std::function<bool()> present = platform::power::logind_present;
};

struct Facts {
  bool allowed = false;
  bool progress = false;  // some running session shows progress
  bool activity = false;  // some session is busy
  std::optional<std::chrono::steady_clock::time_point> changed_at;
  std::optional<bool> applied;  // none before the first application
};

struct Step {
  enum class Kind { idle, apply, wait };
  Kind kind = Kind::idle;
  bool wanted = false;
  std::chrono::milliseconds rest{0};  // for wait: how much of the delay is left
};

Step decide(const Facts& facts, std::chrono::steady_clock::time_point now);

// What `quorvane keep-awake status` reports of the locks.
enum class Inhibition { held, not_held, unsupported };
// "held", "not held", "unsupported".
std::string_view inhibition_text(Inhibition inhibition);

}  // namespace core::awake
