/*
 * Queues work on one lane shared by the process.
 */
#include "host/local_clients/reserve_lane.hpp"

#include <utility>

#include "host/rt/blocking_lane.hpp"

namespace local_clients::detail {

rt::JoinHandle<void> on_reserve_lane(std::function<void()> work) {
  // Never deleted, so no destructor runs at exit.
  static auto* lane = new rt::BlockingLane(reserve_lane_threads);
  return lane->spawn(std::move(work));
}

}  // namespace local_clients::detail
