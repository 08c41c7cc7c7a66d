// Reading the version form.
#include "host/updater/version.hpp"

#include <array>
#include <limits>

#include "shared/models/text.hpp"

namespace updater {

namespace {

// One part: an optional "+" and at least one ASCII digit, within 64 bits.
// Leading zeros are allowed ("007" is 7).
std::optional<std::uint64_t> read_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<Version> read_version(std::string_view text) {
  text = models::text::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::size_t dot = text.find('.');
    bool last = i + 1 == numbers.size();
    // The last part runs to the end, so a fourth part leaves a "." in it.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto number = read_part(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

}  // namespace updater
