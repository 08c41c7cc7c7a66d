// Named mutexes that guard their data and remember a holder that failed.
//
// A `Mutex<T>` owns a T reachable only through the guard that `lock()`
// returns. When a holder leaves its guard's scope by an exception, the mutex
// becomes poisoned for good: the data may be half changed, so every later
// `lock()` or `try_lock()` throws `Poisoned`, whose text is the mutex's name
// followed by " poisoned" ("desktop state poisoned"). The thread that meets
// it ends the way a thread ends on any escaping exception (see
// `debug::with_thread_tag`).
//
// Each name has a rank (shared/locks/ranks.hpp). Where checks are on, a lock
// taken while the same thread holds one of equal or higher rank, and a name
// with no rank, abort the process with the names in the message.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "shared/locks/ranks.hpp"

namespace locks {

class Poisoned : public std::runtime_error {
 public:
  explicit Poisoned(std::string_view name);
};

namespace detail {

// The untyped part of every named mutex: its name, the lock and the poison
// mark, and where checks are on, its rank.
class MutexCore {
 public:
  explicit MutexCore(std::string_view name);

  const std::string& name() const { return name_; }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Takes the lock; throws Poisoned (with the lock released) when poisoned.
  std::unique_lock<std::mutex> lock();
  // Takes the lock when it is free; an empty lock when another holds it.
  // Throws Poisoned when poisoned.
  std::unique_lock<std::mutex> try_lock();
  // Called by a guard, with the lock still held, when it ends.
  void release(std::unique_lock<std::mutex>& held, int exceptions_at_lock);
  // Throws Poisoned, releasing `held`, when another holder failed meanwhile.
  void check(std::unique_lock<std::mutex>& held);

#if QUORVANE_LOCK_RANKS
  int rank() const {
    return rank_;
  }
  // Before a condition-variable wait gives the lock up and takes it again:
  // aborts when the thread holds another lock ranked as high or higher.
  void check_retake() const;
#else
  void check_retake() const {}
#endif

 private:
#if QUORVANE_LOCK_RANKS
  // The thread's record of the locks it holds.
  void check_order() const;
  void note_taken();
  void note_released();
  int rank_ = 0;
#else
  void check_order() const {}
  void note_taken() {}
  void note_released() {}
#endif

  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace detail

template <class T>
class Mutex {
 public:
  // Access to the data for as long as the guard lives. Move-only; one thread
  // at a time. Leaving its scope by an exception poisons the mutex.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : core_(std::exchange(other.core_, nullptr)),
          data_(other.data_),
          held_(std::move(other.held_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (core_ != nullptr) core_->release(held_, exceptions_at_lock_);
    }

    T& operator*() const { return *data_; }
    T* operator->() const { return data_; }

    // Waits on a condition variable tied to this mutex until `ready()`
    // holds; throws Poisoned when a holder failed while this one waited.
    template <class Ready>
    void wait(std::condition_variable& cv, Ready ready) {
      core_->check_retake();
      cv.wait(held_, [&] { return core_->poisoned() || ready(); });
      core_->check(held_);
    }

    // As wait, giving up at the deadline; answers ready() at the end.
    template <class Clock, class Duration, class Ready>
    bool wait_until(std::condition_variable& cv,
                    const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
      core_->check_retake();
      bool done = cv.wait_until(held_, deadline, [&] { return core_->poisoned() || ready(); });
      core_->check(held_);
      return done;
    }

   private:
    friend class Mutex;
    Guard(detail::MutexCore* core, T* data, std::unique_lock<std::mutex> held)
        : core_(core),
          data_(data),
          held_(std::move(held)),
          exceptions_at_lock_(std::uncaught_exceptions()) {}

    detail::MutexCore* core_;
    T* data_;
    std::unique_lock<std::mutex> held_;
    int exceptions_at_lock_;
  };

  template <class... Args>
  explicit Mutex(std::string_view name, Args&&... args)
      : core_(name), data_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  const std::string& name() const { return core_.name(); }
  bool poisoned() const { return core_.poisoned(); }

  // Waits for the lock. Throws Poisoned.
  Guard lock() { return Guard(&core_, &data_, core_.lock()); }

  // The guard when the lock is free, none when another thread holds it.
  // Throws Poisoned.
  std::optional<Guard> try_lock() {
    auto held = core_.try_lock();
    if (!held.owns_lock()) return std::nullopt;
    return Guard(&core_, &data_, std::move(held));
  }

 private:
  detail::MutexCore core_;
  T data_;
};

}  // namespace locks
