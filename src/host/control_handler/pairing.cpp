/*
 * Carries each completed pairing from the thread that announces it to the requests waiting for
 * one. The broadcast holds weak pointers, so a listener lives only as long as someone else owns
 * it, and every listener has its own queue, lock and flags. `announce` and `close` collect the
 * live listeners under the broadcast's lock and release it before they touch any listener's lock.
 */
#include "host/control_handler/pairing.hpp"

#include <algorithm>

#include "shared/store/clock.hpp"

namespace control_handler::pairing {

// The queue is drained before the flags are read, so a matching device already queued wins over a
// cancel or close. `device` is written only when the result is `paired`.
Listener::End Listener::paired_with(std::string_view token,
                                    std::chrono::steady_clock::time_point deadline,
                                    models::DeviceIdentity& device) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!unread_.empty()) {
      Paired next = std::move(unread_.front());
      unread_.pop_front();
      // Another window's device (one paired from the desktop window, or by
      // another "pair") is not ours.
      if (next.token == token) {
        device = std::move(next.device);
        return End::paired;
      }
    }
    if (cancelled_) return End::cancelled;
    if (closed_) return End::closed;
    // A time-out alone does not end the wait: an announcement or a cancel may have slipped in
    // before the lock was taken again. The state is checked once more, and if anything changed the
    // loop handles it first.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && unread_.empty() &&
        !cancelled_ && !closed_) {
      return End::timed_out;
    }
  }
}

void Listener::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void Listener::put(const Paired& paired) {
  std::lock_guard lock(mutex_);
  // With 16 unread, the 17th pushes out the first, so a listener nobody reads cannot grow without
  // bound.
  if (unread_.size() == listener_capacity) {
    unread_.pop_front();
  }
  unread_.push_back(paired);
  changed_.notify_all();
}

void Listener::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::shared_ptr<Listener> Broadcast::subscribe() {
  auto listener = std::make_shared<Listener>();
  std::lock_guard lock(mutex_);
  // Checked under the lock that `close` takes, so a new listener is either in the list that
  // `close` walks or starts closed; none is left waiting.
  if (closed_) {
    listener->close();
    return listener;
  }
  // Entries of listeners that are gone are swept here, which keeps the list from growing with
  // every past request.
  std::erase_if(listeners_, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
  listeners_.push_back(listener);
  return listener;
}

void Broadcast::announce(const std::string& token, const models::DeviceIdentity& device) {
  std::vector<std::shared_ptr<Listener>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : listeners_) {
      if (auto listener = weak.lock()) live.push_back(std::move(listener));
    }
  }
  const Paired paired{token, device};
  for (const auto& listener : live) listener->put(paired);
}

void Broadcast::close() {
  std::vector<std::shared_ptr<Listener>> live;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& weak : listeners_) {
      if (auto listener = weak.lock()) live.push_back(std::move(listener));
    }
    listeners_.clear();
  }
  for (const auto& listener : live) listener->close();
}

// Made on the first call; the language makes that initialisation thread-safe.
Broadcast& pairing_events() {
  static Broadcast broadcast;
  return broadcast;
}

std::chrono::seconds wait_for(std::string_view expires_at,
                              std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  constexpr seconds window{300};
  constexpr seconds grace{2};
  seconds remaining = window;
  if (auto expiry = store::read_rfc3339(expires_at)) {
    remaining = std::max(seconds(0), duration_cast<seconds>(*expiry - now));
  }
  // An expiry 120 s ahead gives 122 s, one already past gives 2 s, and one 900 s ahead is cut to
  // 300 and gives 302 s. Fractions of a second were dropped by the cast above.
  return std::min(remaining, window) + grace;
}

}  // namespace control_handler::pairing
