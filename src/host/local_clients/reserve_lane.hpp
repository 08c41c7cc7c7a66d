// The reserve seats' own threads. The local clients' pool has a thread per
// ordinary seat; with every ordinary connection's line waiting there (each
// stuck on a slow request), a reserve seat's `ls` queued behind them would
// wait as long. Reserve-seat connections hand their lines, and their
// removal, to these threads instead, so a one-shot request always finds one.
#pragma once

#include <cstddef>
#include <functional>

#include "host/local_clients/local_clients.hpp"
#include "host/rt/join_handle.hpp"

namespace local_clients::detail {

// Enough for a line on every reserve seat and the removal of each seat's
// previous holder; more jobs than this wait for one of them. Idle threads
// are let go after a while, as the runtime's are.
inline constexpr std::size_t reserve_lane_threads = 2 * reserve_seats;

// Runs `work` on the reserve seats' threads; awaiting the handle gives its
// end (its exception rethrown). Any thread.
rt::JoinHandle<void> on_reserve_lane(std::function<void()> work);

}  // namespace local_clients::detail
