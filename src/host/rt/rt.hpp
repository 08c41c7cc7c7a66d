// The process-wide async runtime that the host and the desktop application
// share: an Asio io_context run by one worker thread per processor (tagged
// "host-rt") and a pool for blocking work. It is built by the first call of
// any function here and lives until the process ends; tasks still running
// then are abandoned. Short exchanges that must not depend on it (the
// control-socket bind and client, the keeper link) run contexts of their own.
//
// g++ 12 destroys twice a lambda with non-trivially destructible captures
// that is made inside a co_await expression. Name such a lambda, or the
// handle it goes into, before awaiting:
//   auto work = rt::spawn_blocking([core] { return core->snapshot(); });
//   auto snapshot = co_await std::move(work).join();
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "host/rt/join_handle.hpp"

namespace rt {
namespace detail {

// Work for the blocking pool; move-only.
class Job {
 public:
  template <class F>
  explicit Job(F f) : run_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()() { run_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl : Base {
    explicit Impl(F f) : f_(std::move(f)) {}
    void run() override { f_(); }
    F f_;
  };
  std::unique_ptr<Base> run_;
};

void start(boost::asio::awaitable<void> task);
void start_blocking(Job job);
// Throws std::logic_error on a runtime worker thread, which must never block.
void require_plain_thread();

template <class T>
boost::asio::awaitable<void> run(boost::asio::awaitable<T> task,
                                 std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->finish(std::current_exception());
    co_return;
  }
  state->finish(nullptr);
}

}  // namespace detail

// Runs the task on the runtime. Most callers drop the handle at once.
template <class T>
JoinHandle<T> spawn(boost::asio::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::start(detail::run(std::move(task), state));
  return JoinHandle<T>(std::move(state));
}

// Runs the function on the blocking pool (files, processes, long holds of a
// lock); awaiting the handle gives its result.
template <class F>
JoinHandle<std::invoke_result_t<F&>> spawn_blocking(F function) {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::start_blocking(detail::Job(
      [function = std::move(function), state]() mutable { detail::settle(*state, function); }));
  return JoinHandle<T>(std::move(state));
}

// Runs the task to its end, blocking the calling thread: its result, or its
// exception rethrown. For plain threads only, never from a runtime task.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
  detail::require_plain_thread();
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::start(detail::run(std::move(task), state));
  state->wait();
  return state->take();
}

// The runtime's executor, for a framework that should run on the same
// runtime.
boost::asio::any_io_executor handle();

}  // namespace rt
