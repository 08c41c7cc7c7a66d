// A blocking pool of its own, for work that must find a thread even when
// every thread of the runtime's blocking pool waits on something slow. Its
// threads outlive any owner, as the runtime's do: build one once and keep it
// to the process's end.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "host/rt/rt.hpp"

namespace rt {
namespace detail {
class BlockingPool;
}  // namespace detail

class BlockingLane {
 public:
  explicit BlockingLane(std::size_t threads);
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // As `spawn_blocking`, on this lane's threads.
  template <class F>
  JoinHandle<std::invoke_result_t<F&>> spawn(F function) {
    using T = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<T>>();
    submit(detail::Job(
        [function = std::move(function), state]() mutable { detail::settle(*state, function); }));
    return JoinHandle<T>(std::move(state));
  }

 private:
  void submit(detail::Job job);

  // Never freed: a thread that is still idling may reach it after the lane
  // itself has gone.
  detail::BlockingPool* pool_;
};

}  // namespace rt
