// Keeping the machine awake on Linux: logind's inhibitor locks, taken over
// the system bus. logind hands back a descriptor; the lock holds while the
// descriptor is open and ends when it is closed (or this process ends), so
// an inhibitor is owned like any other descriptor.
//
// Plain blocking calls for any thread; each opens a bus connection of its
// own, which on a machine without a system bus fails at once.
#pragma once

#include <string_view>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace platform::power {

// What a lock keeps from happening.
enum class Hold {
  system,   // the machine sleeping on idle
  display,  // the display dimming, blanking and locking on idle
};

// logind's "what" for each: "idle:sleep" and "idle".
std::string_view what(Hold hold);

inline constexpr std::string_view who = "Quorvane";
inline constexpr std::string_view why = "Quorvane is running a terminal session";

// Whether logind ("org.freedesktop.login1") answers on the system bus.
bool logind_present();

// Takes a lock in logind's "block" mode. Errors: "no system bus: <why>",
// "logind is not running", or the bus's own text.
base::Result<posix::UniqueFd> inhibit(Hold hold);

}  // namespace platform::power
