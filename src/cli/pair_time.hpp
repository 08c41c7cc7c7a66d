// The times the pair command shows while it waits: the pairing window's
// expiry as the host writes it (RFC 3339), the countdown a person watches on
// a terminal, and the clock time written instead when nobody watches.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shared/store/clock.hpp"

namespace cli::pair {

using SystemTime = std::chrono::system_clock::time_point;

// The store's reader of RFC 3339 times, as the host writes the expiry.
using store::read_rfc3339;

// "\rWaiting for a device to pair... " + minutes + ":" + two-digit seconds +
// " left ": the time left in whole seconds, rounded toward zero and never
// below zero. No line feed, so each line overwrites the one before.
std::string countdown_line(std::chrono::system_clock::duration left);

// The time of day in the local time zone as HH:MM:SS on a 24-hour clock.
std::string local_clock(SystemTime time);

}  // namespace cli::pair
