// Ids and time stamps the store makes: random version-4 UUIDs and the
// current UTC time as RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace store {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_uuid_v4();

// The time as RFC 3339 text in UTC with the offset "+00:00" and as many
// fraction digits (none, 3, 6 or 9) as it needs.
std::string rfc3339(std::chrono::system_clock::time_point time);
std::string now_rfc3339();

// Whole milliseconds since the Unix epoch, now.
std::int64_t now_unix_ms();

}  // namespace store
