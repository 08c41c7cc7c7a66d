#include "host/core/bell_scan.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

namespace {

constexpr char bel = 0x07;
constexpr char esc = 0x1b;
constexpr char can = 0x18;
constexpr char sub = 0x1a;

using State = BellScan::State;

// The state after ESC and `c`, outside any string.
State after_escape(char c, bool& rang) {
  switch (c) {
    case 'P':
    case 'X':
    case '^':
    case '_':
      return State::string;
    case ']':
      return State::osc;
    case bel:
      rang = true;
      return State::escape;
    case esc:
      return State::escape;
    default:
      return State::ground;
  }
}

// The first BEL or ESC at or after p, else `end`; text is stepped over
// sixteen bytes at a time where the processor compares them at once, else
// eight.
const char* next_bel_or_esc(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i bels = _mm_set1_epi8(bel);
  const __m128i escs = _mm_set1_epi8(esc);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, bels), _mm_cmpeq_epi8(v, escs));
    if (const int mask = _mm_movemask_epi8(hits)) {
      return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
  }
#else
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t w) { return (w - ones) & ~w & high; };
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (has_zero(w ^ (ones * bel)) | has_zero(w ^ (ones * esc))) break;
  }
#endif
  while (p != end && *p != bel && *p != esc) ++p;
  return p;
}

}  // namespace

bool BellScan::scan(std::string_view chunk) {
  bool rang = false;
  State s = state;
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  while (p != end) {
    // Most output is text: in the ground state only BEL and ESC matter, and
    // inside a string only its ends.
    if (s == State::ground) {
      p = next_bel_or_esc(p, end);
    } else if (s == State::osc || s == State::string) {
      while (p != end && *p != bel && *p != esc && *p != can && *p != sub) ++p;
    }
    if (p == end) break;
    const char c = *p++;
    switch (s) {
      case State::ground:
        if (c == bel) rang = true;
        if (c == esc) s = State::escape;
        break;
      case State::escape:
        s = after_escape(c, rang);
        break;
      case State::osc:
        if (c == can || c == sub || c == bel) s = State::ground;
        if (c == esc) s = State::osc_escape;
        break;
      case State::string:
        if (c == can || c == sub) s = State::ground;
        if (c == esc) s = State::string_escape;
        break;
      case State::osc_escape:
      case State::string_escape:
        if (c == can || c == sub || c == '\\') {
          s = State::ground;
        } else {
          s = after_escape(c, rang);
        }
        break;
    }
  }
  state = s;
  return rang;
}

}  // namespace core
