#include "shared/locks/mutex.hpp"

#include <cstdio>
#include <cstdlib>

namespace locks {

Poisoned::Poisoned(std::string_view name) : std::runtime_error(std::string(name) + " poisoned") {}

namespace detail {

#if QUORVANE_LOCK_RANKS
namespace {

// The named locks this thread holds, in the order taken (released ones are
// taken out wherever they sit). Plain data, so that it stays usable while
// the thread's other thread-locals are destroyed.
struct HeldLocks {
  static constexpr int capacity = 32;
  const MutexCore* locks[capacity];
  int count;
};
thread_local HeldLocks held_locks{};

[[noreturn]] void out_of_order(const MutexCore& taking, const MutexCore& held) {
  std::fprintf(stderr, "lock order broken: \"%s\" (rank %d) taken while \"%s\" (rank %d) is held\n",
               taking.name().c_str(), taking.rank(), held.name().c_str(), held.rank());
  std::abort();
}

// The highest-ranked lock the thread holds, other than `except`, that ranks
// at least `rank`; none when there is none.
const MutexCore* held_at_or_above(int rank, const MutexCore* except) {
  const MutexCore* highest = nullptr;
  for (int i = 0; i < held_locks.count; ++i) {
    const MutexCore* held = held_locks.locks[i];
    if (held == except || held->rank() < rank) continue;
    if (highest == nullptr || held->rank() > highest->rank()) highest = held;
  }
  return highest;
}

}  // namespace

MutexCore::MutexCore(std::string_view name) : name_(name) {
  auto rank = rank_of(name);
  if (!rank) {
    std::fprintf(stderr, "lock \"%s\" has no rank: give it one in shared/locks/ranks.cpp\n",
                 name_.c_str());
    std::abort();
  }
  rank_ = *rank;
}

void MutexCore::check_order() const {
  if (const MutexCore* held = held_at_or_above(rank_, nullptr)) out_of_order(*this, *held);
}

void MutexCore::check_retake() const {
  if (const MutexCore* held = held_at_or_above(rank_, this)) out_of_order(*this, *held);
}

void MutexCore::note_taken() {
  if (held_locks.count == HeldLocks::capacity) {
    std::fprintf(stderr, "lock \"%s\" taken with %d locks held\n", name_.c_str(),
                 HeldLocks::capacity);
    std::abort();
  }
  held_locks.locks[held_locks.count++] = this;
}

void MutexCore::note_released() {
  // The latest entry first: locks are mostly released in reverse order.
  for (int i = held_locks.count - 1; i >= 0; --i) {
    if (held_locks.locks[i] != this) continue;
    for (int j = i + 1; j < held_locks.count; ++j) held_locks.locks[j - 1] = held_locks.locks[j];
    --held_locks.count;
    return;
  }
}
#else
MutexCore::MutexCore(std::string_view name) : name_(name) {}
#endif

std::unique_lock<std::mutex> MutexCore::lock() {
  // Before waiting: a lock taken out of order is a deadlock waiting to
  // happen, reported here even when this time it would not block.
  check_order();
  std::unique_lock held(mutex_);
  note_taken();
  check(held);
  return held;
}

std::unique_lock<std::mutex> MutexCore::try_lock() {
  // A try never waits, so it may run against the order; what the thread
  // takes while holding it is checked as usual.
  std::unique_lock held(mutex_, std::try_to_lock);
  if (held.owns_lock()) {
    note_taken();
    check(held);
  } else if (poisoned()) {
    throw Poisoned(name_);
  }
  return held;
}

void MutexCore::release(std::unique_lock<std::mutex>& held, int exceptions_at_lock) {
  if (!held.owns_lock()) return;
  // More exceptions in flight than when the lock was taken: the holder is
  // being unwound out of its critical section.
  if (std::uncaught_exceptions() > exceptions_at_lock) {
    poisoned_.store(true, std::memory_order_release);
  }
  note_released();
}

void MutexCore::check(std::unique_lock<std::mutex>& held) {
  if (!poisoned()) return;
  note_released();
  held.unlock();
  throw Poisoned(name_);
}

}  // namespace detail
}  // namespace locks
