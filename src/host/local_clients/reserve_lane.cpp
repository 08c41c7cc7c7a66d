#include "host/local_clients/reserve_lane.hpp"

#include <memory>
#include <utility>

#include "host/rt/blocking_pool.hpp"
#include "host/rt/rt.hpp"

namespace local_clients::detail {

namespace {

// Never destroyed: its idle threads may outlive any server, as the
// runtime's pools do.
rt::detail::BlockingPool& pool() {
  static auto* lane = new rt::detail::BlockingPool(reserve_lane_threads);
  return *lane;
}

}  // namespace

rt::JoinHandle<void> on_reserve_lane(std::function<void()> work) {
  auto state = std::make_shared<rt::detail::TaskState<void>>();
  pool().submit(rt::detail::Job(
      [work = std::move(work), state]() mutable { rt::detail::settle(*state, work); }));
  return rt::JoinHandle<void>(std::move(state));
}

}  // namespace local_clients::detail
