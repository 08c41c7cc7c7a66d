// Where a query may start, sixteen positions at a time: a query is an ESC
// followed by one of a few second bytes, one of a few third bytes and one of
// the fourth bytes that may follow that third, and in coloured or
// full-screen output nearly every ESC fails that test. Finding each ESC on
// its own (a search per sequence) costs more than the test.
//
// Only positions with all four bytes in the text are read here; the caller
// reads the rest (the last three positions, or all of a short text) its own
// way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terminal_queries {

// The bytes a query may have first, second and third, and after each third
// byte the fourth: coloured output is full of ESC [ 0 1 m, whose first three
// bytes are those of ESC [ 0 c.
struct QueryStarts {
  char first = 0;
  std::array<bool, 256> second{};
  std::array<bool, 256> third{};
  // Per third byte, a bit per fourth byte; all of them after a third byte
  // that ends a query.
  std::array<std::array<std::uint64_t, 4>, 256> fourth{};

  // Lets `pattern` (at least three bytes; `first` set apart) through.
  constexpr void add(std::string_view pattern) {
    const auto third_byte = static_cast<unsigned char>(pattern[2]);
    second[static_cast<unsigned char>(pattern[1])] = true;
    third[third_byte] = true;
    if (pattern.size() == 3) {
      fourth[third_byte].fill(~std::uint64_t{0});
      return;
    }
    const auto fourth_byte = static_cast<unsigned char>(pattern[3]);
    fourth[third_byte][fourth_byte >> 6] |= std::uint64_t{1} << (fourth_byte & 63);
  }
  // Lets through whatever either lets through.
  constexpr void join(const QueryStarts& other) {
    for (std::size_t c = 0; c < second.size(); ++c) {
      second[c] = second[c] || other.second[c];
      third[c] = third[c] || other.third[c];
      for (std::size_t word = 0; word < fourth[c].size(); ++word) {
        fourth[c][word] |= other.fourth[c][word];
      }
    }
  }
  bool fits_fourth(unsigned char third_byte, unsigned char fourth_byte) const {
    return (fourth[third_byte][fourth_byte >> 6] >> (fourth_byte & 63)) & 1;
  }
};

// Calls `each(p)`, in order, for every p from `from` on where the four bytes
// fit, as long as p + 3 + 16 <= text.size(); answers the first position not
// read. Without SSE2 nothing is read and `from` comes back.
//
// The first bytes are found sixteen at a time; the other three are looked
// up at each of them. In coloured output a block holds one or two ESCs, and
// a few lookups per ESC cost less than comparing the whole block against
// every second and third byte.
template <typename Each>
std::size_t for_each_query_start(std::string_view text, std::size_t from, const QueryStarts& starts,
                                 Each each) {
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(starts.first);
  const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
  for (; from + 3 + 16 <= text.size(); from += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, firsts)));
         mask != 0; mask &= mask - 1) {
      const std::size_t p = from + static_cast<std::size_t>(__builtin_ctz(mask));
      if (starts.second[data[p + 1]] && starts.third[data[p + 2]] &&
          starts.fits_fourth(data[p + 2], data[p + 3])) {
        each(p);
      }
    }
  }
#else
  (void)starts;
  (void)each;
#endif
  return from;
}

// Appends to `out`, ascending, every position of `text` that may start a
// query: an ESC whose next three bytes fit, or lie past the end. One search
// then serves every reader of the same text.
inline void find_query_starts(std::string_view text, const QueryStarts& starts,
                              std::vector<std::size_t>& out) {
  const std::size_t read =
      for_each_query_start(text, 0, starts, [&](std::size_t p) { out.push_back(p); });
  const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t p = read; p < n; ++p) {
    if (text[p] != starts.first) continue;
    if (p + 1 < n && !starts.second[data[p + 1]]) continue;
    if (p + 2 < n && !starts.third[data[p + 2]]) continue;
    if (p + 3 < n && !starts.fits_fourth(data[p + 2], data[p + 3])) continue;
    out.push_back(p);
  }
}

}  // namespace terminal_queries
