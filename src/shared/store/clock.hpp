// Ids and time stamps the store makes: random version-4 UUIDs and times as
// RFC 3339 text. The time itself comes from a `base::Clock`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace store {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_uuid_v4();

// The time as RFC 3339 text in UTC with the offset "+00:00" and as many
// fraction digits (none, 3, 6 or 9) as it needs.
std::string rfc3339(std::chrono::system_clock::time_point time);

// An RFC 3339 date and time ("2026-12-12T14:05:09.25Z", "...+02:00"): "T",
// "t" or a space between date and time, any number of fraction digits (kept
// to the clock's precision), "Z", "z" or a numeric offset. None for anything
// else, an impossible date included.
std::optional<std::chrono::system_clock::time_point> read_rfc3339(std::string_view text);

}  // namespace store
