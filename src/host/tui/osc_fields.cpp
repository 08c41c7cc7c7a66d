// Numbers in OSC bodies are read strictly: a program that writes something
// else gets no report rather than a guess, since a wrong taskbar state or
// exit status is worse than none.
#include "host/tui/osc_fields.hpp"

#include <cstdint>
#include <limits>

namespace tui {

namespace {

// An unsigned decimal number with an optional '+', fitting 32 bits.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<models::TaskbarProgress> parse_progress(std::string_view after_9_4) {
  using models::TaskbarState;
  if (after_9_4.empty()) return models::TaskbarProgress::clear();
  std::string_view rest = after_9_4.substr(1);  // past the ';'
  const std::size_t split = rest.find(';');
  const std::optional<std::uint32_t> state = parse_unsigned(rest.substr(0, split));
  if (!state || *state > 4) return std::nullopt;
  if (*state == 0) return models::TaskbarProgress::clear();
  std::uint32_t value = 0;
  if (split != std::string_view::npos) {
    const std::optional<std::uint32_t> given = parse_unsigned(rest.substr(split + 1));
    if (!given) return std::nullopt;
    value = *given > 100 ? 100 : *given;
  }
  const auto kind = static_cast<TaskbarState>(*state);
  return models::TaskbarProgress{kind, models::TaskbarProgress::carries_progress(kind) ? value : 0};
}

std::optional<std::int32_t> parse_exit_status(std::string_view field) {
  while (!field.empty() && is_blank(field.front())) field.remove_prefix(1);
  while (!field.empty() && is_blank(field.back())) field.remove_suffix(1);
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches one further than a
  // positive one in two's complement.
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 - (c - '0');
    if (value < lowest) return std::nullopt;
  }
  if (!negative) {
    if (-value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    value = -value;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace tui
