// The compiled-in build stamp and reading it as a number.
#include "host/updater/build.hpp"

#include <charconv>

#include "shared/models/text.hpp"

#ifndef QUORVANE_BUILD_STAMP
#define QUORVANE_BUILD_STAMP ""
#endif

namespace updater {

const std::string_view kBuildStamp = QUORVANE_BUILD_STAMP;

std::uint64_t read_build(std::string_view stamp) {
  stamp = models::text::trim_white_space(stamp);
  if (stamp.empty() || stamp.front() < '0' || stamp.front() > '9') return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
  // Conversion stops at the first non-digit without an error, so "12a" gives 12 with `end` before
  // the "a"; comparing `end` refuses it. A number beyond 64 bits sets `error` instead.
  if (error != std::errc() || end != stamp.data() + stamp.size()) return 0;
  return value;
}

std::uint64_t current_build() {
  return read_build(kBuildStamp);
}

}  // namespace updater
