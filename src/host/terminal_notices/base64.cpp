/*
 * Decodes Base64 through a 256-entry table built at compile time, so each character costs one
 * lookup. Characters are gathered in groups of four, and the first rule broken discards the
 * partial output and returns nullopt; empty text gives an empty string.
 */
#include "host/terminal_notices/base64.hpp"

#include <array>
#include <cstdint>

namespace terminal_notices::base64 {

namespace {

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> values = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(invalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

}  // namespace

std::optional<std::string> decode(std::string_view text, Padding padding) {
  if (padding == Padding::required) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Up to two '=' close the last group; they stand for nothing.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  // A lone leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;

  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (char c : text) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const std::uint8_t value = values[static_cast<unsigned char>(c)];
    // This also refuses a '=' that trimming left behind: "A===" is cut to "A=".
    if (value == invalid) return std::nullopt;
    bits = bits << 6 | value;
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  // A last group of 2 or 3 characters holds 1 or 2 bytes; the bits left over
  // must be 0 in the one canonical encoding.
  if (count == 2) {
    // For "TQ" (19, 16) bits is 0x4d0: the low 4 bits are 0 and the rest is 0x4d, 'M'.
    if ((bits & 0xf) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    if ((bits & 0x3) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2 & 0xff);
  }
  return out;
}

}  // namespace terminal_notices::base64
