#include <string.h>

#include <limits>

#include "host/shells/hooks.hpp"

namespace shells {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An optional sign and digits; anything else, and an overflow, read as 0.
std::int64_t status_of(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number, whose range holds the minimum too.
  std::int64_t value = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (min + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == min) return 0;
  return -value;
}

}  // namespace

std::optional<LaunchedMarker> parse_launched_marker(std::string_view text) {
  // Every chunk of a launcher's session is searched until its marker shows.
  // A search that stops at each ESC to compare would stop every few bytes
  // in coloured output; the C library's substring search skips ahead by
  // pairs of bytes instead. An empty view may hold no pointer at all, which
  // the search must not be given.
  if (text.size() < launched_prefix.size()) return std::nullopt;
  const void* hit =
      ::memmem(text.data(), text.size(), launched_prefix.data(), launched_prefix.size());
  if (hit == nullptr) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  const std::size_t body = start + launched_prefix.size();
  const std::size_t stop = text.find_first_of("\x07\x1b", body);
  if (stop == std::string_view::npos) return std::nullopt;
  LaunchedMarker marker;
  marker.start = start;
  marker.status = status_of(text.substr(body, stop - body));
  const bool string_terminator =
      text[stop] == '\x1b' && stop + 1 < text.size() && text[stop + 1] == '\\';
  marker.end = stop + (string_terminator ? 2 : 1);
  return marker;
}

}  // namespace shells
