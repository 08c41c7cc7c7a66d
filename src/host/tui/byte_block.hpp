// Sixteen bytes of output read at once and answered as bit masks, bit k for
// byte k: the pass crosses the short text between two sequences, and the
// parameters of a control sequence, with a few instructions for all sixteen
// instead of a branch for each byte. Only where SSE2 is; elsewhere the pass
// reads byte by byte and `Block` does not exist.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>

namespace tui::detail {

class Block {
 public:
  static constexpr std::size_t size = 16;

  // Reads `at[0]` to `at[15]`; all sixteen must be there.
  explicit Block(const char* at) : bytes_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) {}

  unsigned equal(char c) const { return mask(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(c))); }

  unsigned equal_any(char a, char b) const {
    return mask(_mm_or_si128(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(a)),
                             _mm_cmpeq_epi8(bytes_, _mm_set1_epi8(b))));
  }

  // The bytes 0x20 to 0x3F: those a control sequence holds before its final
  // byte.
  unsigned parameter_bytes() const { return masked_equal(0xe0, 0x20); }

  // The bytes '<', '=', '>' and '?': the private mark and the prefixes that
  // the keyboard-protocol settings use.
  unsigned marks() const { return masked_equal(0xfc, 0x3c); }

 private:
  static unsigned mask(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }

  unsigned masked_equal(int bits, int value) const {
    const __m128i kept = _mm_and_si128(bytes_, _mm_set1_epi8(static_cast<char>(bits)));
    return mask(_mm_cmpeq_epi8(kept, _mm_set1_epi8(static_cast<char>(value))));
  }

  __m128i bytes_;
};

// The position of the lowest bit set in `mask`, which must not be 0.
inline std::size_t first_bit(unsigned mask) {
  return static_cast<std::size_t>(__builtin_ctz(mask));
}

}  // namespace tui::detail

#endif
