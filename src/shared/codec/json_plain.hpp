// The bytes a JSON string holds as they stand, looked at sixteen at a time:
// as signed bytes, 0x20 to 0x7F are exactly those above 0x1F, less the quote
// and the backslash. The writer copies such runs without escaping them and
// the reader copies them without decoding.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codec::json_plain {

#if defined(__SSE2__)
// One bit per byte of the sixteen, the first byte lowest, set for each byte
// that is not plain: the quote, the backslash, a control or a byte of 0x80
// and above.
inline unsigned special(__m128i v) {
  const __m128i quoted =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  const __m128i plain = _mm_andnot_si128(quoted, _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)));
  return ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xffffu;
}

// How many of the sixteen bytes, from the first on, are plain.
inline std::size_t prefix(__m128i v) {
  return static_cast<std::size_t>(__builtin_ctz(special(v) | 0x10000u));
}
#endif

// How many bytes from `p` on are plain, looked at in whole blocks of sixteen
// while `left` allows; the last short block is left to the caller.
inline std::size_t run(const char* p, std::size_t left) {
  std::size_t at = 0;
#if defined(__SSE2__)
  for (; left - at >= 16; at += 16) {
    const std::size_t plain = prefix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
    if (plain < 16) return at + plain;
  }
#endif
  return at;
}

}  // namespace codec::json_plain
