// The push worker's rules after an answer.
#include "host/push/worker_state.hpp"

#include <algorithm>
#include <limits>

namespace push {

namespace {

constexpr std::uint64_t kFirstDelayMs = 15'000;
constexpr std::uint64_t kLongestDelayMs = 300'000;
// 15 s << 8 is past the longest delay already; the cap keeps the shift sane.
constexpr std::uint32_t kMostDoublings = 8;

}  // namespace

// The shift is capped before it is made and the product after it: 5 earlier failures give 480,000
// ms, cut to 300,000.
std::uint64_t retry_delay_ms(std::uint32_t earlier) {
  return std::min(kFirstDelayMs << std::min(earlier, kMostDoublings), kLongestDelayMs);
}

FollowUp PushWorkerState::settle(PushOutcome outcome, PushVia::Kind route, std::uint64_t now_ms) {
  switch (outcome) {
    case PushOutcome::delivered:
    case PushOutcome::dropped:
      // Only the run is reset; paused_until stays and lapses once now_ms reaches it.
      failures = 0;
      return FollowUp::none;
    case PushOutcome::unregistered:
      failures = 0;
      return route == PushVia::Kind::token ? FollowUp::clear_dead_token : FollowUp::none;
    case PushOutcome::revoked:
      failures = 0;
      return route == PushVia::Kind::grant ? FollowUp::note_refused_grant : FollowUp::none;
    case PushOutcome::rate_limited: {
      // The count before this failure sets the wait, so a first rate limit pauses 15 s, not 30.
      std::uint32_t earlier = failures;
      // Wrapping to 0 would drop a long run back to the shortest wait.
      if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
      paused_until = now_ms + retry_delay_ms(earlier);
      return FollowUp::note_failed;
    }
    // A plain failure neither pauses the worker nor ends a run of rate limits.
    case PushOutcome::failed:
      return FollowUp::note_failed;
  }
  return FollowUp::note_failed;
}

}  // namespace push
