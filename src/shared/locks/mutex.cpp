#include "shared/locks/mutex.hpp"

namespace locks {

Poisoned::Poisoned(std::string_view name) : std::runtime_error(std::string(name) + " poisoned") {}

namespace detail {

std::unique_lock<std::mutex> MutexCore::lock() {
  std::unique_lock held(mutex_);
  check(held);
  return held;
}

std::unique_lock<std::mutex> MutexCore::try_lock() {
  std::unique_lock held(mutex_, std::try_to_lock);
  if (held.owns_lock()) {
    check(held);
  } else if (poisoned()) {
    throw Poisoned(name_);
  }
  return held;
}

void MutexCore::release(std::unique_lock<std::mutex>& held, int exceptions_at_lock) {
  // More exceptions in flight than when the lock was taken: the holder is
  // being unwound out of its critical section.
  if (held.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock) {
    poisoned_.store(true, std::memory_order_release);
  }
}

void MutexCore::check(std::unique_lock<std::mutex>& held) {
  if (!poisoned()) return;
  held.unlock();
  throw Poisoned(name_);
}

}  // namespace detail
}  // namespace locks
