/*
 * Builds the exact byte sequence that answers one terminal query. Four kinds get fixed text, the
 * keyboard answer prints the caller's flags in decimal, and a colour goes from its number to a
 * scheme entry to X11 form, where either step can end with nothing. No state is kept between
 * calls, so the result depends on the arguments alone.
 */
#include "host/terminal_queries/host_replies.hpp"

#include <string_view>

namespace terminal_queries::host_replies {

namespace {

using terminal_queries::ReplyKind;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" as the X11 colour form terminals answer with,
// "rgb:rrrr/gggg/bbbb": each channel's two digits in lower case, twice.
std::optional<std::string> x11_color(std::string_view color) {
  // The exact length makes indexes 1 to 6 below valid for three channels.
  if (color.size() != 7 || color[0] != '#') return std::nullopt;
  constexpr char digits[] = "0123456789abcdef";
  std::string out = "rgb:";
  for (std::size_t channel = 0; channel < 3; ++channel) {
    // For "#1aF080", channel 1 reads positions 3 and 4, giving 15 and 0, so "f0f0"; the whole
    // result is "rgb:1a1a/f0f0/8080".
    const int high = hex_value(color[1 + channel * 2]);
    const int low = hex_value(color[2 + channel * 2]);
    // The -1 for a non-hexadecimal character must be caught before it indexes `digits`.
    if (high < 0 || low < 0) return std::nullopt;
    if (channel != 0) out += '/';
    for (int twice = 0; twice < 2; ++twice) {
      out += digits[high];
      out += digits[low];
    }
  }
  return out;
}

std::optional<std::string> color_answer(std::uint8_t number, const models::TerminalScheme& scheme) {
  const std::string* color = number == 10   ? &scheme.foreground
                             : number == 11 ? &scheme.background
                             : number == 12 ? &scheme.cursor
                                            : nullptr;
  if (color == nullptr) return std::nullopt;
  std::optional<std::string> x11 = x11_color(*color);
  if (!x11) return std::nullopt;
  return "\x1b]" + std::to_string(number) + ";" + *x11 + "\x1b\\";
}

}  // namespace

std::optional<std::string> answer(ReplyKind kind, std::uint8_t extra,
                                  const models::TerminalScheme& scheme, bool dark,
                                  std::uint32_t keyboard_flags) {
  switch (kind) {
    case ReplyKind::cursor_position:
      return "\x1b[1;1R";
    case ReplyKind::primary_attributes:
      return "\x1b[?1;2c";
    case ReplyKind::secondary_attributes:
      return "\x1b[>0;276;0c";
    case ReplyKind::keyboard_flags:
      return "\x1b[?" + std::to_string(keyboard_flags) + "u";
    case ReplyKind::color:
      return color_answer(extra, scheme);
    case ReplyKind::color_scheme:
      return dark ? "\x1b[?997;1n" : "\x1b[?997;2n";
  }
  // Reached only by a value outside the enumerators.
  return std::nullopt;
}

}  // namespace terminal_queries::host_replies
