// A file's modification time as listings carry it.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace files::detail {

// RFC 3339 in UTC with the offset "+00:00" and only as many fraction digits
// (none, 3, 6 or 9) as the time needs; none when the time falls outside the
// years 0000 to 9999, which the format cannot write.
std::optional<std::string> rfc3339_utc(const timespec& time);

}  // namespace files::detail
