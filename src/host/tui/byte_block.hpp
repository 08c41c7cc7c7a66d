// Sixteen bytes of output read at once and answered as bit masks, bit k for
// byte k: the pass crosses the short text between two sequences, and the
// parameters of a control sequence, with a few instructions for all sixteen
// instead of a branch for each byte. Only where SSE2 is; elsewhere the pass
// reads byte by byte and `Block` does not exist.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Four blocks read at once, answered as 64-bit masks: the stretch over which
// coloured text is crossed without stopping.
class Span {
 public:
  static constexpr std::size_t size = 4 * Block::size;

  // Reads `at[0]` to `at[64]`: the byte after the 64 too.
  explicit Span(const char* at)
      : blocks_{Block(at), Block(at + 16), Block(at + 32), Block(at + 48)},
        next_{Block(at + 1), Block(at + 17), Block(at + 33), Block(at + 49)} {}

  std::uint64_t escs() const {
    return join([](const Block& b) { return b.equal(0x1b); });
  }
  // The bytes followed by '['.
  std::uint64_t brackets_after() const {
    return join(next_, [](const Block& b) { return b.equal('['); });
  }
  std::uint64_t line_feeds() const {
    return join([](const Block& b) { return b.equal('\n'); });
  }
  std::uint64_t parameter_bytes() const {
    return join([](const Block& b) { return b.parameter_bytes(); });
  }
  std::uint64_t marks() const {
    return join([](const Block& b) { return b.marks(); });
  }

 private:
  template <typename Mask>
  std::uint64_t join(Mask mask) const {
    return join(blocks_, mask);
  }
  template <typename Mask>
  static std::uint64_t join(const Block (&blocks)[4], Mask mask) {
    return std::uint64_t{mask(blocks[0])} | std::uint64_t{mask(blocks[1])} << 16 |
           std::uint64_t{mask(blocks[2])} << 32 | std::uint64_t{mask(blocks[3])} << 48;
  }

  Block blocks_[4];
  Block next_[4];
};

inline std::size_t first_bit64(std::uint64_t mask) {
  return static_cast<std::size_t>(__builtin_ctzll(mask));
}

// The position of the highest bit set in `mask`, which must not be 0.
inline std::size_t last_bit64(std::uint64_t mask) {
  return static_cast<std::size_t>(63 - __builtin_clzll(mask));
}

// After a try at crossing spans from `start` that got only to `end`: a
// crossing that stops within its first span puts the next try off by a span,
// twice as far after each such crossing in a row, up to 4 KiB; one that gets
// further starts over.
inline void back_off(unsigned& missed, std::size_t& retry_at, std::size_t start, std::size_t end) {
  if (end - start >= Span::size) {
    missed = 0;
  } else {
    retry_at = end + (Span::size << std::min(missed++, 6u));
  }
}

// The bits below `n`, for n from 0 to 64.
inline std::uint64_t below(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

}  // namespace tui::detail

#endif
