// Escapes by code point: UTF-8 is decoded only to tell printable characters
// from the ones a terminal would act on.
#include "cli/quote.hpp"

#include <array>
#include <cstdint>

#include "shared/codec/utf8.hpp"

namespace cli {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Control characters, and the invisible format characters that could hide
// or reorder text on the line (zero-width, bidirectional overrides).
constexpr std::array escaped_ranges = {
    Range{0x00, 0x1f},     Range{0x7f, 0x9f},     Range{0xad, 0xad},     Range{0x061c, 0x061c},
    Range{0x180e, 0x180e}, Range{0x200b, 0x200f}, Range{0x2028, 0x202e}, Range{0x2060, 0x206f},
    Range{0xfeff, 0xfeff}, Range{0xfff9, 0xfffb},
};

// Both ends of a range are inclusive, so a single character such as 0xad is listed with equal
// ends.
bool needs_escape(char32_t c) {
  for (const Range& range : escaped_ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Needs a whole sequence whose length is already checked. The shift leaves just the payload bits
// of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07 for four. The bytes e2 80 8b give
// 0x2, then 0x80, then 0x200b.
char32_t decode(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  char32_t c = p[0] & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3f);
  return c;
}

// Digits are collected lowest first and written out backwards. The loop body runs at least once,
// so zero still gives a digit, and eight places hold any 32-bit value as long as min_digits is no
// more than 8.
void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  constexpr std::string_view digits = "0123456789abcdef";
  char buffer[8];
  int n = 0;
  do {
    buffer[n++] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0 || n < min_digits);
  while (n > 0) out += buffer[--n];
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    std::size_t length = codec::utf8::sequence_length(p, left);
    // Just one byte is consumed, because a valid character may begin at the very next one.
    if (length == 0) {
      out += "\\x";
      append_hex(out, *p, 2);
      ++p;
      --left;
      continue;
    }
    char32_t c = decode(p, length);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      default:
        if (needs_escape(c)) {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(c), 1);
          out += '}';
        } else {
          out.append(reinterpret_cast<const char*>(p), length);
        }
    }
    p += length;
    left -= length;
  }
  out += '"';
  return out;
}

}  // namespace cli
