// The local clients' own blocking pool: like `spawn_blocking`, for the work
// of this user's local clients (the terminal socket's lines), so that
// however many requests remote peers keep waiting, a terminal command still
// gets a thread.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "host/rt/rt.hpp"

namespace rt {
namespace detail {
void start_local_blocking(Job job);
}  // namespace detail

template <class F>
JoinHandle<std::invoke_result_t<F&>> spawn_local_blocking(F function) {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::start_local_blocking(detail::Job(
      [function = std::move(function), state]() mutable { detail::settle(*state, function); }));
  return JoinHandle<T>(std::move(state));
}

}  // namespace rt
