// Where a query may start, sixteen positions at a time: a query is an ESC
// followed by one of a few second bytes and one of a few third bytes, and in
// coloured or full-screen output nearly every ESC fails that test. Finding
// each ESC on its own (a search per sequence) costs more than the test.
//
// Only positions with all three bytes in the text are read here; the caller
// reads the rest (the last two positions, or all of a short text) its own
// way.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terminal_queries {

// The bytes a query may have first, second and third; at most
// `ByteSet::most` of each kind.
struct QueryStarts {
  struct ByteSet {
    static constexpr std::size_t most = 8;
    std::array<char, most> bytes{};
    std::size_t count = 0;
  };
  char first = 0;
  ByteSet second;
  ByteSet third;
};

// Calls `each(p)`, in order, for every p from `from` on where the three bytes
// fit, as long as p + 2 + 16 <= text.size(); answers the first position not
// read. Without SSE2 nothing is read and `from` comes back.
template <typename Each>
std::size_t for_each_query_start(std::string_view text, std::size_t from, const QueryStarts& starts,
                                 Each each) {
#if defined(__SSE2__)
  struct Vectors {
    std::array<__m128i, QueryStarts::ByteSet::most> bytes;
    std::size_t count;
  };
  const auto spread = [](const QueryStarts::ByteSet& set) {
    Vectors vectors{};
    vectors.count = set.count;
    for (std::size_t k = 0; k < set.count; ++k) vectors.bytes[k] = _mm_set1_epi8(set.bytes[k]);
    return vectors;
  };
  const auto any_of = [](__m128i v, const Vectors& set) {
    __m128i hits = _mm_cmpeq_epi8(v, set.bytes[0]);
    for (std::size_t k = 1; k < set.count; ++k) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, set.bytes[k]));
    }
    return hits;
  };
  if (starts.second.count == 0 || starts.third.count == 0) return from;
  const Vectors seconds = spread(starts.second);
  const Vectors thirds = spread(starts.third);
  const __m128i firsts = _mm_set1_epi8(starts.first);
  const char* const data = text.data();
  for (; from + 2 + 16 <= text.size(); from += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, firsts)));
    if (mask == 0) continue;
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + 2));
    mask &= static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(any_of(next, seconds), any_of(after, thirds))));
    for (; mask != 0; mask &= mask - 1) each(from + static_cast<std::size_t>(__builtin_ctz(mask)));
  }
#endif
  return from;
}

}  // namespace terminal_queries
