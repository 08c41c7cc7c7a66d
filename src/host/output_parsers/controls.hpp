// Whether a chunk of output holds a byte that begins or ends something a
// scanner reads: BEL, ESC, SO or SI. Most output (text a program prints,
// line ends included) holds none, and every scanner that starts at one of
// them can then pass the chunk over at once; the handler asks here once per
// chunk instead of each scanner searching the same bytes. Coloured output
// answers true at its first ESC, a few bytes in.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace output_parsers {

inline bool holds_controls(std::string_view chunk) {
  constexpr char bel = 0x07;
  constexpr char esc = 0x1b;
  // SO (0x0E) and SI (0x0F) differ only in their last bit.
  constexpr char shift = 0x0e;
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
#if defined(__SSE2__)
  const __m128i bels = _mm_set1_epi8(bel);
  const __m128i escs = _mm_set1_epi8(esc);
  const __m128i shifts = _mm_set1_epi8(shift);
  const __m128i low_bit_off = _mm_set1_epi8(static_cast<char>(0xfe));
  auto hits = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bels), _mm_cmpeq_epi8(v, escs)),
                        _mm_cmpeq_epi8(_mm_and_si128(v, low_bit_off), shifts));
  };
  for (; end - p >= 64; p += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(hits(p), hits(p + 16)), _mm_or_si128(hits(p + 32), hits(p + 48)));
    if (_mm_movemask_epi8(any) != 0) return true;
  }
  for (; end - p >= 16; p += 16) {
    if (_mm_movemask_epi8(hits(p)) != 0) return true;
  }
#endif
  for (; p != end; ++p) {
    if (*p == bel || *p == esc || (*p & ~1) == shift) return true;
  }
  return false;
}

}  // namespace output_parsers
