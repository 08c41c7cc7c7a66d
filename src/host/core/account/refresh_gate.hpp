// How often a certificate that cannot be admitted may start a refresh
// round of the account: once per device id every 30 s, whatever the phone
// retries.
#pragma once

#include <map>
#include <string>

#include "host/core/clock.hpp"
#include "shared/locks/mutex.hpp"

namespace core::account {

class RefreshGate {
 public:
  // Lets the key through when it is new or its last pass is at least 30
  // whole seconds old, and notes `now` for it; a time earlier than its
  // last pass refuses.
  bool allow(const std::string& key, Clock::Mono now);

 private:
  locks::Mutex<std::map<std::string, Clock::Mono>> passed_{"refresh gate"};
};

}  // namespace core::account
