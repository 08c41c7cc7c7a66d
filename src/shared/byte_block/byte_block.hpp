// Terminal output read sixteen or 64 bytes at once and answered as bit masks,
// bit k for byte k: the scanners of a session's output cross the short text
// between two sequences, and the parameters of a control sequence, with a
// few instructions for a whole block instead of a branch for each byte. Only
// where SSE2 is; elsewhere the scanners read byte by byte and none of this
// exists.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace byte_block {

class Block {
 public:
  static constexpr std::size_t size = 16;

  // Reads `at[0]` to `at[15]`; all sixteen must be there.
  explicit Block(const char* at) : bytes_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) {}

  unsigned equal(char c) const { return mask(is(c)); }

  unsigned equal_any(char a, char b) const { return mask(_mm_or_si128(is(a), is(b))); }

  // The bytes 0x20 to 0x3F: those a control sequence holds before its final
  // byte.
  unsigned parameter_bytes() const { return masked_equal(0xe0, 0x20); }

  // The bytes 0x20 to 0x2F: the intermediate bytes of an escape sequence.
  unsigned intermediates() const { return masked_equal(0xf0, 0x20); }

  // The bytes '<', '=', '>' and '?': the private mark and the prefixes that
  // the keyboard-protocol settings use.
  unsigned marks() const { return masked_equal(0xfc, 0x3c); }

  // The digits '0' to '9', and `c`.
  unsigned digits_or(char c) const {
    // Signed: bytes of 0x80 and above are below '0'.
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(bytes_, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(bytes_, _mm_set1_epi8('9' + 1)));
    return mask(_mm_or_si128(digits, is(c)));
  }

 private:
  static unsigned mask(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }

  __m128i is(char c) const { return _mm_cmpeq_epi8(bytes_, _mm_set1_epi8(c)); }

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

// Four blocks: the stretch over which coloured text is crossed without
// stopping.
constexpr std::size_t span = 4 * Block::size;

// `test` (a Block's mask) of each of the four blocks at `at`, joined: reads
// `at[0]` to `at[63]`.
template <typename Test>
[[gnu::always_inline]] inline std::uint64_t mask64(const char* at, Test test) {
  return std::uint64_t{test(Block(at))} | std::uint64_t{test(Block(at + 16))} << 16 |
         std::uint64_t{test(Block(at + 32))} << 32 | std::uint64_t{test(Block(at + 48))} << 48;
}

[[gnu::always_inline]] inline std::uint64_t equal64(const char* at, char c) {
  return mask64(at, [c](const Block& b) { return b.equal(c); });
}

[[gnu::always_inline]] inline std::uint64_t parameter_bytes64(const char* at) {
  return mask64(at, [](const Block& b) { return b.parameter_bytes(); });
}

[[gnu::always_inline]] inline std::uint64_t intermediates64(const char* at) {
  return mask64(at, [](const Block& b) { return b.intermediates(); });
}

[[gnu::always_inline]] inline std::uint64_t marks64(const char* at) {
  return mask64(at, [](const Block& b) { return b.marks(); });
}

// Where the bodies of the control sequences in a span end. Each bit of
// `leads` (the '[' of an ESC '[') begins a run over the bits of `body` after
// it; one addition carries across every run to the bit after it, the
// sequence's final byte or the byte that cuts it off. Runs must be kept
// apart: each one's end comes before the next lead, as the ESCs that begin
// them see to, and no lead is at bit 63. Bit 63 of the answer says a run
// reached the span's last byte: its end is there or further on, which the
// span cannot tell.
inline std::uint64_t body_ends(std::uint64_t leads, std::uint64_t body) {
  const std::uint64_t run = (body & ~(std::uint64_t{1} << 63)) | leads;
  return (run + leads) & ~run;
}

inline std::size_t first_bit64(std::uint64_t mask) {
  return static_cast<std::size_t>(__builtin_ctzll(mask));
}

// The position of the highest bit set in `mask`, which must not be 0.
inline std::size_t last_bit64(std::uint64_t mask) {
  return static_cast<std::size_t>(63 - __builtin_clzll(mask));
}

// The bits below `n`, for n from 0 to 64.
inline std::uint64_t below(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// After a try at crossing spans from `start` that got only to `end`: a
// crossing that stops within its first span puts the next try off by a span,
// twice as far after each such crossing in a row, up to 4 KiB; one that gets
// further starts over.
inline void back_off(unsigned& missed, std::size_t& retry_at, std::size_t start, std::size_t end) {
  if (end - start >= span) {
    missed = 0;
  } else {
    retry_at = end + (span << std::min(missed++, 6u));
  }
}

}  // namespace byte_block

#endif
