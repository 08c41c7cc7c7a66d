// Range and length readers.
#include "host/files_server/range.hpp"

#include <algorithm>
#include <cstdint>

namespace files_server {

namespace {

// Turns header text into checked numbers, giving none for whatever cannot be used. `read_range`
// takes the first listed range apart at its dash, reads both sides with `parse_unsigned` and fits
// the result to the file. A range it returns has start <= end < size, which the length arithmetic
// in `file_head` relies on.
std::string_view trim_blanks(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently: after 1844674407370955161
    // a digit 5 just fits in 64 bits, a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ByteRange> read_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  header = trim_blanks(header);
  if (header.substr(0, unit.size()) != unit) return std::nullopt;
  std::string_view spec = header.substr(unit.size());
  spec = spec.substr(0, spec.find(','));
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = trim_blanks(spec.substr(0, dash));
  const std::string_view second = trim_blanks(spec.substr(dash + 1));

  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  if (!first.empty() && !(from = parse_unsigned(first))) return std::nullopt;
  if (!second.empty() && !(to = parse_unsigned(second))) return std::nullopt;
  // Below this, size - 1 cannot wrap.
  if (size == 0) return std::nullopt;

  ByteRange range;
  if (from) {
    range.start = *from;
    range.end = to ? std::min(*to, size - 1) : size - 1;
  } else if (to) {
    // A suffix counts from the end: of 1000 bytes, "-200" gives 800-999 and "-5000" the whole
    // file.
    range.start = *to > size ? 0 : size - *to;
    range.end = size - 1;
  } else {
    return std::nullopt;
  }
  // Drops a start past the end, a reversed "9-3" and the suffix "-0", whose start equals size.
  if (range.start >= size || range.end < range.start) return std::nullopt;
  return range;
}

}  // namespace files_server
