// The search every reader of control strings makes: the next BEL or ESC,
// either of which may end an OSC or begin what comes after it. Output holds
// long runs of neither, stepped over sixteen bytes at a time where the
// processor compares them at once, else eight.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace output_parsers {

// The first BEL or ESC at or after p, else `end`.
inline const char* next_bel_or_esc(const char* p, const char* end) {
  constexpr char bel = 0x07;
  constexpr char esc = 0x1b;
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(block, _mm_set1_epi8(bel)), _mm_cmpeq_epi8(block, _mm_set1_epi8(esc)))));
    if (hits != 0) return p + __builtin_ctz(hits);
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

}  // namespace output_parsers
