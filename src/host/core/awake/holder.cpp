/*
 * Judges from the facts and the time alone whether to apply, wait or stay idle; the caller records
 * what it applied and asks again after waiting.
 */
#include "host/core/awake/holder.hpp"

#include <algorithm>

namespace core::awake {

Step decide(const Facts& facts, std::chrono::steady_clock::time_point now) {
  const bool wanted = facts.allowed && (facts.progress || facts.activity);
  if (facts.applied && *facts.applied == wanted) return {Step::Kind::idle, wanted, {}};
  std::chrono::milliseconds delay{0};
  // Withdrawn permission releases at once and progress holds at once; neither waits out a delay.
  if (!facts.allowed || facts.progress) {
    delay = std::chrono::milliseconds{0};
  } else if (!facts.activity) {
    delay = release_delay;
  } else {
    delay = hold_delay;
  }
  if (!facts.changed_at) return {Step::Kind::apply, wanted, {}};
  // A clock that went backwards counts as no time passed.
  const auto passed =
      std::max(std::chrono::steady_clock::duration::zero(), now - *facts.changed_at);
  if (passed >= delay) return {Step::Kind::apply, wanted, {}};
  // Rounded up so that a wait is never zero: 4999.5 of 5000 ms passed leaves 1 ms.
  const auto rest = std::chrono::ceil<std::chrono::milliseconds>(delay - passed);
  return {Step::Kind::wait, wanted, rest};
}

std::string_view inhibition_text(Inhibition inhibition) {
  switch (inhibition) {
    case Inhibition::held:
      return "held";
    case Inhibition::not_held:
      return "not held";
    // Shares the final return with values outside the enum.
    case Inhibition::unsupported:
      break;
  }
  return "unsupported";
}

}  // namespace core::awake
