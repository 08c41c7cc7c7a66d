// Handles of tasks on the process-wide runtime. Dropping a handle detaches
// its task, which runs on until it ends by itself; an exception that ends a
// task nobody awaits is logged in category "panic".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace rt {
namespace detail {

// The end of one task, seen from any number of threads and coroutines.
class Completion {
 public:
  Completion();
  ~Completion();
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // Called once by the task: its exception, or null when it returned.
  void finish(std::exception_ptr error) noexcept;
  // Called when the handle is dropped without being awaited.
  void detach() noexcept;

  bool finished() const;
  // Blocks the calling thread until the task has finished.
  void wait();
  // Resumes the awaiting coroutine, on its own executor, once it has.
  boost::asio::awaitable<void> async_wait();
  std::exception_ptr error() const;

 private:
  struct Waiters;
  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  bool detached_ = false;
  std::exception_ptr error_;
  std::unique_ptr<Waiters> waiters_;
};

template <class T>
struct TaskState : Completion {
  std::optional<T> value;

  T take() {
    if (auto error = this->error()) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskState<void> : Completion {
  void take() {
    if (auto error = this->error()) std::rethrow_exception(error);
  }
};

// Runs `work` and records its end in `state`; `work` returns the value or
// nothing.
template <class T, class Work>
void settle(TaskState<T>& state, Work&& work) noexcept {
  try {
    if constexpr (std::is_void_v<T>) {
      work();
    } else {
      state.value.emplace(work());
    }
  } catch (...) {
    state.finish(std::current_exception());
    return;
  }
  state.finish(nullptr);
}

template <class T>
boost::asio::awaitable<T> join(std::shared_ptr<TaskState<T>> state) {
  co_await state->async_wait();
  co_return state->take();
}

}  // namespace detail

// The handle of a task started by rt::spawn or rt::spawn_blocking.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { release(); }

  bool is_finished() const { return state_ && state_->finished(); }

  // Waits for the task: its result, or its exception rethrown. Consumes the
  // handle; the awaitable owns the task's end from here on.
  boost::asio::awaitable<T> join() && { return detail::join(std::exchange(state_, nullptr)); }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->detach();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace rt
