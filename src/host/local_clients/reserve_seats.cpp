/*
 * Tracks seat holders in one list under one mutex. Seat numbers are not reused, so an evicted
 * holder is simply absent: its later calls find nothing and cannot disturb the newcomer. A
 * connection takes a seat, registers its callback with hold, then alternates busy and idle until
 * it gives the seat back.
 */
#include "host/local_clients/reserve_seats.hpp"

#include <algorithm>
#include <utility>

namespace local_clients::detail {

std::optional<std::uint64_t> ReserveSeats::take() {
  std::function<void()> evicted;
  std::uint64_t seat = 0;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (holders_.size() >= seats_) {
      auto longest = holders_.end();
      for (auto it = holders_.begin(); it != holders_.end(); ++it) {
        // With a grace of 500 ms and holders idle for 400, 600 and 700 ms, the first is skipped
        // and the last is evicted.
        if (it->busy || now - it->idle_since < grace_) continue;
        if (longest == holders_.end() || it->idle_since < longest->idle_since) longest = it;
      }
      if (longest == holders_.end()) return std::nullopt;
      evicted = std::move(longest->let_go);
      holders_.erase(longest);
    }
    seat = next_++;
    holders_.push_back(Holder{seat, false, now, {}});
  }
  // Runs after the lock is released, so the callback may call this class without deadlock. It is
  // empty when the holder was evicted before calling hold.
  if (evicted) evicted();
  return seat;
}

bool ReserveSeats::hold(std::uint64_t seat, std::function<void()> let_go) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(holders_, seat, &Holder::seat);
  if (it == holders_.end()) return false;
  it->let_go = std::move(let_go);
  return true;
}

bool ReserveSeats::busy(std::uint64_t seat) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(holders_, seat, &Holder::seat);
  if (it == holders_.end()) return false;
  it->busy = true;
  return true;
}

void ReserveSeats::idle(std::uint64_t seat) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(holders_, seat, &Holder::seat);
  if (it == holders_.end()) return;
  it->busy = false;
  it->idle_since = Clock::now();
}

void ReserveSeats::give_back(std::uint64_t seat) {
  std::lock_guard lock(mutex_);
  std::erase_if(holders_, [seat](const Holder& holder) { return holder.seat == seat; });
}

std::size_t ReserveSeats::held() const {
  std::lock_guard lock(mutex_);
  return holders_.size();
}

}  // namespace local_clients::detail
