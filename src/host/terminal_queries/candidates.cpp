// The half-byte test of query starts, compiled for the 32-byte reading.
#include "host/terminal_queries/candidates.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace terminal_queries::detail {

#if defined(__SSE2__)

namespace {

// The byte shuffle looks up within each 16-byte half on its own, so both halves need a copy of the
// entries.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i table(
    const std::array<std::uint8_t, 16>& entries) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
}

// The group bits of the 32 bytes in `v`, by the tables of their low and
// high half-bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i groups(__m256i v, __m256i low,
                                                                  __m256i high) {
  // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask drops
  // them. It also clears the top bit of each low index, which would make the shuffle give 0. Byte
  // 0x63 thus takes low[3] & high[6].
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  return _mm256_and_si256(
      _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

}  // namespace

[[gnu::target("avx2")]] void pair_masks_wide(const char* at, std::size_t count,
                                             const QueryStarts& starts, std::uint64_t* masks) {
  const __m256i first = _mm256_set1_epi8(starts.first);
  const __m256i third_low = table(starts.third_groups.low);
  const __m256i third_high = table(starts.third_groups.high);
  const __m256i fourth_low = table(starts.fourth_groups.low);
  const __m256i fourth_high = table(starts.fourth_groups.high);
  const __m256i zero = _mm256_setzero_si256();
  // Two steps of 32 fill one mask. The loads at 2 and 3 line the third and fourth bytes up with
  // their start, so with a count of 1 the last byte read is at[66].
  for (std::size_t k = 0; k < count * 2; ++k, at += 32) {
    const __m256i met = _mm256_and_si256(groups(load(at + 2), third_low, third_high),
                                         groups(load(at + 3), fourth_low, fourth_high));
    // The first bytes, less those whose pair does not meet.
    const __m256i kept =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(met, zero), _mm256_cmpeq_epi8(load(at), first));
    // Through 32 unsigned bits first: a negative int, with bit 31 set, would otherwise widen into
    // ones across the upper half.
    const auto bits = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(kept))};
    if (k % 2 == 0) {
      // The even step assigns, so the caller's masks may start uninitialised; the odd one adds
      // positions 32 to 63.
      masks[k / 2] = bits;
    } else {
      masks[k / 2] |= bits << 32;
    }
  }
}

#else

// Only gives the declaration a body: `for_each_query_start` does not call it without SSE2.
void pair_masks_wide(const char*, std::size_t, const QueryStarts&, std::uint64_t*) {}

#endif

}  // namespace terminal_queries::detail
