#include "host/replay_compact/tokens.hpp"

#include <algorithm>

namespace replay_compact::tokens {

namespace {

// The characters every viewer draws in exactly one cell. Anything outside
// (ambiguous widths, letters of most scripts, combining marks, emoji) may
// take zero, one or two cells depending on the terminal and its fonts.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange single_cell[] = {
    {0x0020, 0x007e}, {0x00a1, 0x00a8}, {0x00aa, 0x00ac}, {0x00af, 0x00ff}, {0x2010, 0x2027},
    {0x2030, 0x205e}, {0x2070, 0x20cf}, {0x20f1, 0x2319}, {0x231c, 0x2328}, {0x232b, 0x23e8},
    {0x23ed, 0x23ef}, {0x23f1, 0x23f2}, {0x23f4, 0x25fc}, {0x25ff, 0x2613}, {0x2616, 0x262f},
    {0x2638, 0x2647}, {0x2654, 0x267e}, {0x2680, 0x2689}, {0x2690, 0x2692}, {0x2694, 0x26a0},
    {0x26a2, 0x26a9}, {0x26ac, 0x26bc}, {0x26bf, 0x26c3}, {0x26c6, 0x26cd}, {0x26cf, 0x26d3},
    {0x26d5, 0x26e9}, {0x26eb, 0x26f1}, {0x26f4, 0x26f4}, {0x26f6, 0x26f9}, {0x26fb, 0x26fc},
    {0x26fe, 0x2704}, {0x2706, 0x2709}, {0x270c, 0x2727}, {0x2729, 0x274b}, {0x274d, 0x274d},
    {0x274f, 0x2752}, {0x2756, 0x2756}, {0x2758, 0x2794}, {0x2798, 0x27af}, {0x27b1, 0x27be},
    {0x27c0, 0x2b1a}, {0x2b1d, 0x2b4f}, {0x2b51, 0x2b54}, {0x2b56, 0x2bff},
};
static_assert(std::size(single_cell) == 44);

}  // namespace

bool simple_params(std::string_view params, Params& out) {
  constexpr std::uint32_t cap = 10'000'000;
  // The parameter being read stays in a local and is stored when it ends.
  std::size_t count = 0;
  std::uint32_t value = 0;
  for (char c : params) {
    if (c == ':') return false;
    if (c == ';') {
      if (count + 1 >= Params::max) return false;
      out.values[count++] = value;
      value = 0;
      continue;
    }
    value = std::min<std::uint32_t>(cap, value * 10 + static_cast<std::uint32_t>(c - '0'));
  }
  out.values[count] = value;
  out.count = count + 1;
  return true;
}

bool continues_text(std::string_view text, std::size_t pos) {
  const unsigned char b = detail::byte_at(text, pos);
  return b >= 0x20 && b != detail::del && !detail::c1_at(text, pos);
}

Char decode(std::string_view text, std::size_t pos) {
  return detail::scan(text, pos).ch;
}

bool is_single_cell(char32_t code) {
  if (code <= 0x7e) return code >= 0x20;
  auto it = std::upper_bound(std::begin(single_cell), std::end(single_cell), code,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(single_cell) && code <= std::prev(it)->last;
}

}  // namespace replay_compact::tokens
