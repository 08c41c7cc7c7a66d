// The times the pair command shows while it waits: the pairing window's
// expiry as the host writes it (RFC 3339), the countdown a person watches on
// a terminal, and the clock time written instead when nobody watches.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cli::pair {

using SystemTime = std::chrono::system_clock::time_point;

// An RFC 3339 date and time ("2026-12-12T14:05:09.25Z", "...+02:00"): "T",
// "t" or a space between date and time, any number of fraction digits (kept
// to the clock's precision), "Z", "z" or a numeric offset. None for anything
// else, an impossible date included.
std::optional<SystemTime> read_rfc3339(std::string_view text);

// "\rWaiting for a device to pair... " + minutes + ":" + two-digit seconds +
// " left ": the time left in whole seconds, rounded toward zero and never
// below zero. No line feed, so each line overwrites the one before.
std::string countdown_line(std::chrono::system_clock::duration left);

// The time of day in the local time zone as HH:MM:SS on a 24-hour clock.
std::string local_clock(SystemTime time);

}  // namespace cli::pair
