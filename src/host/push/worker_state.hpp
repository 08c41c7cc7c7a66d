// The push worker's own state and what it does after each answer: how long
// a rate-limited relay pauses it, and which hook follows an outcome. Pure, so
// the rules are tested without a relay or a clock.
#pragma once

#include <cstdint>

#include "host/push/outcome.hpp"
#include "shared/models/push_via.hpp"

namespace push {

// How a push reaches a device is a record of the stored device.
using models::PushVia;

// The wait after `earlier` failures in a row: 15 s, doubling with each
// failure, at most 300 s (15, 30, 60, 120, 240, then 300 s for good). Used
// for the worker's pause and for a notice's next push alike.
std::uint64_t retry_delay_ms(std::uint32_t earlier);

// The hook that follows an outcome, besides the worker's own state.
enum class FollowUp {
  none,
  clear_dead_token,    // Core::pushes().clear_dead_push_token (device)
  note_refused_grant,  // Core::pushes().note_refused_grant (device, grant)
  note_failed,         // Core::notices().note_push_failed (device, notice session)
};

struct PushWorkerState {
  std::uint64_t paused_until = 0;  // Unix ms; pushes before it are handed back unsent
  std::uint32_t failures = 0;      // rate limits in a row, saturating

  // Whether a push taken at `now_ms` must wait for the pause to end
  // (Core::note_push_paused with paused_until) instead of being sent.
  bool paused(std::uint64_t now_ms) const { return now_ms < paused_until; }

  // Takes in the outcome of a push sent by `route` at `now_ms` and says what
  // follows: any definite answer ends a run of rate limits; a rate limit
  // pauses the worker and counts as a failure of the push.
  FollowUp settle(PushOutcome outcome, PushVia::Kind route, std::uint64_t now_ms);
};

}  // namespace push
