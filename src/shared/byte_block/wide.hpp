// A span of 64 bytes compared 32 at a time where the processor has AVX2: a
// mask of the span costs about half the instructions of four blocks of
// sixteen, and full-screen output is crossed a span at a time. Each member
// carries the target itself, so any x86-64 source may hold a caller; the
// caller is a function of that target too, reached only once
// `read_wide()` said yes.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

#include "shared/byte_block/read_wide.hpp"

namespace byte_block {

class WideSpan {
 public:
  // Reads `at[0]` to `at[63]`; all 64 must be there.
  [[gnu::target("avx2"), gnu::always_inline]] explicit WideSpan(const char* at)
      : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))),
        high_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32))) {}

  [[gnu::target("avx2"), gnu::always_inline]] std::uint64_t equal(char c) const {
    const __m256i wanted = _mm256_set1_epi8(c);
    return join(_mm256_cmpeq_epi8(low_, wanted), _mm256_cmpeq_epi8(high_, wanted));
  }

  [[gnu::target("avx2"), gnu::always_inline]] std::uint64_t equal_any(char a, char b) const {
    const __m256i first = _mm256_set1_epi8(a);
    const __m256i second = _mm256_set1_epi8(b);
    return join(_mm256_or_si256(_mm256_cmpeq_epi8(low_, first), _mm256_cmpeq_epi8(low_, second)),
                _mm256_or_si256(_mm256_cmpeq_epi8(high_, first), _mm256_cmpeq_epi8(high_, second)));
  }

  // As Block's masks of the same names.
  [[gnu::target("avx2"), gnu::always_inline]] std::uint64_t parameter_bytes() const {
    return masked_equal(0xe0, 0x20);
  }
  [[gnu::target("avx2"), gnu::always_inline]] std::uint64_t intermediates() const {
    return masked_equal(0xf0, 0x20);
  }
  [[gnu::target("avx2"), gnu::always_inline]] std::uint64_t marks() const {
    return masked_equal(0xfc, 0x3c);
  }

 private:
  [[gnu::target("avx2"), gnu::always_inline]] static std::uint64_t join(__m256i low, __m256i high) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
  }

  [[gnu::target("avx2"), gnu::always_inline]] std::uint64_t masked_equal(int bits,
                                                                         int value) const {
    const __m256i keep = _mm256_set1_epi8(static_cast<char>(bits));
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
    return join(_mm256_cmpeq_epi8(_mm256_and_si256(low_, keep), wanted),
                _mm256_cmpeq_epi8(_mm256_and_si256(high_, keep), wanted));
  }

  __m256i low_;
  __m256i high_;
};

}  // namespace byte_block

#endif
