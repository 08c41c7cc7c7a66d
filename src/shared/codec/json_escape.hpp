// Two-byte escapes (\b \t \n \f \r \" \\) written sixteen input bytes at a
// time with byte shuffles, instead of one escape at a time: plain terminal
// text puts a line end, two escapes, every few bytes. Each half of a window
// spreads out by one shuffle from a table indexed by which of its eight
// bytes escape. The shuffle (PSHUFB) comes with SSSE3, which the build does
// not assume: these functions carry their own target, and callers ask
// `available()` first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

namespace codec::json_escape {

#if defined(__SSE2__)

// Whether this processor has the shuffle; asked once.
inline bool available() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

namespace detail {

// How eight input bytes spread out: for each output byte, the lane the
// shuffle takes it from (the eight bytes are in lanes 0 to 7, a backslash in
// lane 8), and how many output bytes count.
struct Spread {
  alignas(16) std::array<std::uint8_t, 16> from{};
  std::uint8_t length = 0;
};

// Indexed by which of the eight bytes escape.
constexpr std::array<Spread, 256> spreads = [] {
  std::array<Spread, 256> table{};
  for (unsigned escaped = 0; escaped < 256; ++escaped) {
    Spread& s = table[escaped];
    s.from.fill(0x80);  // a lane index that makes the shuffle write zero
    for (std::uint8_t byte = 0; byte < 8; ++byte) {
      if ((escaped >> byte) & 1) s.from[s.length++] = 8;
      s.from[s.length++] = byte;
    }
  }
  return table;
}();

// Writes eight bytes (lanes 0 to 7 of `half`, a backslash in lane 8) spread
// out as `escaped` says at `w`; answers the end of what counts. The store
// is sixteen bytes.
[[gnu::target("ssse3")]] inline char* write_half(char* w, __m128i half, unsigned escaped) {
  const Spread& s = spreads[escaped];
  const __m128i from = _mm_load_si128(reinterpret_cast<const __m128i*>(s.from.data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(half, from));
  return w + s.length;
}

}  // namespace detail

// Sixteen bytes sorted by what they become.
struct Window {
  // Each byte as the shuffles read it: a control with a two-byte escape as
  // its letter, the rest as they stand.
  __m128i text;
  // One bit per byte, the first byte lowest, for the bytes not written as
  // they stand, and for those of them without a two-byte escape: controls
  // written \u00XX and bytes of 0x80 and above.
  unsigned special;
  unsigned others;
};

[[gnu::target("ssse3")]] inline Window sort(__m128i v) {
  const __m128i quoted =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  // As signed bytes, those of 0x80 and above are below 0x20 too.
  const __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  // The letter of each control with a two-byte escape, zero for the other
  // bytes: from 16 up they saturate to a lane index that looks up zero.
  const __m128i letters = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  const __m128i letter = _mm_shuffle_epi8(letters, _mm_adds_epu8(v, _mm_set1_epi8(0x70)));
  const __m128i lettered = _mm_cmpgt_epi8(letter, _mm_setzero_si128());
  return {_mm_max_epu8(v, letter),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, quoted))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(lettered, below)))};
}

// Writes a window whose special bytes all have two-byte escapes at `w`;
// answers the end of what it wrote. Stores reach up to eight bytes past
// that end.
[[gnu::target("ssse3")]] inline char* write_two(char* w, const Window& window) {
  const __m128i backslash = _mm_set1_epi8('\\');
  w = detail::write_half(w, _mm_unpacklo_epi64(window.text, backslash), window.special & 0xffu);
  return detail::write_half(w, _mm_unpackhi_epi64(window.text, backslash), window.special >> 8);
}

#endif

}  // namespace codec::json_escape
