// The version form of offered and running builds: three unsigned numbers
// (major.minor.patch), read by one routine so that the manifest check and
// the "is newer" rule can never disagree about what a version text means.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  // Major, then minor, then patch, as numbers.
  auto operator<=>(const Version&) const = default;
};

// Reads "1.2.3": surrounding white space ignored, then any number of leading
// "v", then exactly three parts separated by ".", each a decimal number that
// fits in 64 bits with an optional leading "+". None for anything else
// ("1.2", "1.2.3.4", "1..3", "1.2.-3", "1.2.3-beta").
std::optional<Version> read_version(std::string_view text);

}  // namespace updater
