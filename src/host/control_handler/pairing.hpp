// Pairing through the control socket: the process-wide broadcast on which
// the client message handling announces every device that completes
// pairing, and the wait of a "pair" request for the device that pairs with
// its own window.
//
// Every listener gets every announcement and keeps its own token's; one that
// falls more than `listener_capacity` behind loses the oldest. Announcing with no listener is not
// an error. Any thread may announce, subscribe, wait or cancel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/models/device.hpp"

namespace control_handler::pairing {

// One completed pairing: the token the device presented and who it is.
struct Paired {
  std::string token;
  models::DeviceIdentity device;
};

inline constexpr std::size_t listener_capacity = 16;

class Listener {
 public:
  enum class End { paired, timed_out, cancelled, closed };

  // Takes announcements until one carries `token` (byte for byte), the
  // deadline passes, the listener is cancelled or the broadcast closes.
  // Announcements for other tokens are dropped; a lag is passed over.
  End paired_with(std::string_view token, std::chrono::steady_clock::time_point deadline,
                  models::DeviceIdentity& device);

  // Ends a wait at once (and every later one): the caller has gone.
  void cancel();

  // For the broadcast.
  void put(const Paired& paired);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // At most listener_capacity; a listener that falls further behind loses
  // the oldest, which its wait passes over as a lag.
  std::deque<Paired> unread_;
  bool cancelled_ = false;
  bool closed_ = false;
};

class Broadcast {
 public:
  // A new listener; it hears announcements made from now on.
  std::shared_ptr<Listener> subscribe();
  void announce(const std::string& token, const models::DeviceIdentity& device);
  // Ends every listener's wait with `closed`; later subscribers start closed.
  void close();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Listener>> listeners_;
  bool closed_ = false;
};

// The process's broadcast, made by whichever side comes first.
Broadcast& pairing_events();

// How long "pair" waits after sending the link: the time left until
// `expires_at` (RFC 3339; 300 s when it does not read; 0 when past) plus 2 s,
// and 302 s at most.
std::chrono::seconds wait_for(std::string_view expires_at,
                              std::chrono::system_clock::time_point now);

}  // namespace control_handler::pairing
