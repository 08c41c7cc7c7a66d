/*
 * Passes each job straight to the lane's own pool, allocated with the lane.
 */
#include "host/rt/blocking_lane.hpp"

#include "host/rt/blocking_pool.hpp"

namespace rt {

BlockingLane::BlockingLane(std::size_t threads) : pool_(new detail::BlockingPool(threads)) {}

void BlockingLane::submit(detail::Job job) {
  pool_->submit(std::move(job));
}

}  // namespace rt
