// Where a query may start, 64 positions at a time: a query is an ESC
// followed by one of a few second bytes, one of a few third bytes and one of
// the fourth bytes that may follow that third, and in coloured or
// full-screen output nearly every ESC fails that test. Finding each ESC on
// its own (a search per sequence) costs more than the test.
//
// Only positions with all four bytes in the text are read here; the caller
// reads the rest (the last three positions, or all of a short text) its own
// way.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "shared/byte_block/byte_block.hpp"
#include "shared/byte_block/read_wide.hpp"

namespace terminal_queries {

// A range of byte values, empty until a byte is taken.
struct ByteRange {
  unsigned char low = 0xff;
  unsigned char high = 0;

  constexpr bool empty() const { return low > high; }
  constexpr void take(unsigned char c) {
    low = c < low ? c : low;
    high = c > high ? c : high;
  }
  constexpr void take(const ByteRange& other) {
    if (other.empty()) return;
    take(other.low);
    take(other.high);
  }
};

// The bytes a query may have first, second and third, and after each third
// byte the fourth: coloured output is full of ESC [ 0 1 m, whose first three
// bytes are those of ESC [ 0 c.
struct QueryStarts {
  char first = 0;
  std::array<bool, 256> second{};
  std::array<bool, 256> third{};
  // The third bytes, as the range of those below '@' (digits and marks) and
  // the range of the others: tested 64 positions at once, they rule out
  // most ESCs before their lookups, as the colours and the line clears of
  // coloured output (ESC [ m, ESC [ K) have a final byte third.
  std::array<ByteRange, 2> third_ranges{};
  // One bit per third and fourth byte that may follow each other, numbered
  // fourth * 256 + third: the two bytes read as one little-endian word, so
  // that a single lookup tells both. All fourth bytes after a third byte
  // that ends a query.
  std::array<std::uint64_t, 1024> pairs{};
  // The same pairs as byte shuffles can test them, 32 positions at once:
  // each third byte has a group bit (up to seven; the rest share the eighth
  // and the fourth bytes of all of them), and a byte's bits are those of its
  // low half-byte's entry and'ed with those of its high one's. A third and
  // a fourth byte may follow each other where their bits meet. That lets
  // through every pair above and a few more (a group's fourth bytes are
  // tested as the products of their half-bytes), which the lookup of each
  // position then rules out; in full-screen output it rules out nearly every
  // ESC [ digit that the ranges of third bytes let through.
  struct HalfBytes {
    std::array<std::uint8_t, 16> low{};
    std::array<std::uint8_t, 16> high{};
    constexpr void take(unsigned char c, std::uint8_t bit) {
      low[c & 15] |= bit;
      high[c >> 4] |= bit;
    }
  };
  HalfBytes third_groups{};
  HalfBytes fourth_groups{};

  // Lets `pattern` (at least three bytes; `first` set apart) through.
  constexpr void add(std::string_view pattern) {
    const auto third_byte = static_cast<unsigned char>(pattern[2]);
    second[static_cast<unsigned char>(pattern[1])] = true;
    third[third_byte] = true;
    third_ranges[third_byte < '@' ? 0 : 1].take(third_byte);
    const std::uint8_t group = group_of(third_byte);
    if (pattern.size() == 3) {
      for (unsigned fourth_byte = 0; fourth_byte < 256; ++fourth_byte) {
        set_pair(third_byte, fourth_byte);
      }
      take_any_fourth(group);
      return;
    }
    set_pair(third_byte, static_cast<unsigned char>(pattern[3]));
    fourth_groups.take(static_cast<unsigned char>(pattern[3]), group);
  }
  // Lets through whatever either lets through.
  constexpr void join(const QueryStarts& other) {
    for (std::size_t c = 0; c < second.size(); ++c) {
      second[c] = second[c] || other.second[c];
      third[c] = third[c] || other.third[c];
    }
    for (std::size_t k = 0; k < third_ranges.size(); ++k)
      third_ranges[k].take(other.third_ranges[k]);
    for (std::size_t word = 0; word < pairs.size(); ++word) pairs[word] |= other.pairs[word];
    // The groups anew from the joined pairs.
    third_groups = {};
    fourth_groups = {};
    groups_ = {};
    for (unsigned third_byte = 0; third_byte < 256; ++third_byte) {
      if (!third[third_byte]) continue;
      const std::uint8_t group = group_of(static_cast<unsigned char>(third_byte));
      for (unsigned fourth_byte = 0; fourth_byte < 256; ++fourth_byte) {
        if (fits_pair(third_byte | fourth_byte << 8))
          fourth_groups.take(static_cast<unsigned char>(fourth_byte), group);
      }
    }
  }
  bool fits_fourth(unsigned char third_byte, unsigned char fourth_byte) const {
    return fits_pair(third_byte | unsigned{fourth_byte} << 8);
  }
  // `pair`: the third byte, and the fourth shifted left by eight.
  bool fits_pair(unsigned pair) const { return (pairs[pair >> 6] >> (pair & 63)) & 1; }

 private:
  static constexpr std::size_t own_groups = 7;

  // The group bit of `third_byte`, given it (and its half-bytes) the first
  // time; past the seventh, the shared eighth group.
  constexpr std::uint8_t group_of(unsigned char third_byte) {
    for (std::size_t g = 0; g < groups_.used; ++g) {
      if (groups_.thirds[g] == third_byte) return static_cast<std::uint8_t>(1u << g);
    }
    if (groups_.used == own_groups) {
      constexpr std::uint8_t shared = 1u << own_groups;
      third_groups.take(third_byte, shared);
      return shared;
    }
    groups_.thirds[groups_.used] = third_byte;
    const auto bit = static_cast<std::uint8_t>(1u << groups_.used++);
    third_groups.take(third_byte, bit);
    return bit;
  }
  constexpr void take_any_fourth(std::uint8_t group) {
    for (std::size_t k = 0; k < 16; ++k) {
      fourth_groups.low[k] |= group;
      fourth_groups.high[k] |= group;
    }
  }
  constexpr void set_pair(unsigned third_byte, unsigned fourth_byte) {
    const unsigned pair = third_byte | fourth_byte << 8;
    pairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }

  struct Groups {
    std::array<unsigned char, own_groups> thirds{};
    std::size_t used = 0;
  };
  Groups groups_{};
};

namespace detail {

#if defined(__SSE2__)
// Bit k set where byte k of the sixteen at `at` lies in one of the ranges
// of third bytes. A range is tested with one signed comparison: the bias
// moves its low end to -128, so that the bytes in it are exactly those below
// -128 plus its width.
class ThirdTest {
 public:
  explicit ThirdTest(const QueryStarts& starts) {
    for (std::size_t k = 0; k < 2; ++k) {
      // An empty range tests as the other (both empty: no pattern, nothing
      // starts a query).
      ByteRange range = starts.third_ranges[k];
      if (range.empty()) range = starts.third_ranges[1 - k];
      if (range.empty()) range = {1, 0};
      bias_[k] = _mm_set1_epi8(static_cast<char>(0x80 - range.low));
      limit_[k] = _mm_set1_epi8(static_cast<char>(-128 + (range.high - range.low + 1)));
    }
  }

  unsigned operator()(const char* at) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i in_low = _mm_cmplt_epi8(_mm_add_epi8(v, bias_[0]), limit_[0]);
    const __m128i in_high = _mm_cmplt_epi8(_mm_add_epi8(v, bias_[1]), limit_[1]);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(in_low, in_high)));
  }

  // The same for the 64 at `at`.
  std::uint64_t span(const char* at) const {
    return std::uint64_t{(*this)(at)} | std::uint64_t{(*this)(at + 16)} << 16 |
           std::uint64_t{(*this)(at + 32)} << 32 | std::uint64_t{(*this)(at + 48)} << 48;
  }

 private:
  __m128i bias_[2];
  __m128i limit_[2];
};
#endif

// How many spans of 64 `pair_masks_wide` reads in one call.
inline constexpr std::size_t wide_spans = 64;

// For each of the `count` spans of 64 from `at` on (at most `wide_spans`),
// into `masks`: bit k where byte k is the first byte and the bytes two and
// three after it meet in the half-byte groups. Reads `at[0]` to
// `at[64 * count + 2]`. Only once `byte_block::read_wide()` said yes.
void pair_masks_wide(const char* at, std::size_t count, const QueryStarts& starts,
                     std::uint64_t* masks);

// Calls `each(block + k)` for every bit k of `firsts`, lowest first, where
// the three bytes after fit: the third and fourth read as one word.
template <typename Each>
[[gnu::always_inline]] inline void visit_firsts(const unsigned char* data, std::size_t block,
                                                std::uint64_t firsts, const QueryStarts& starts,
                                                Each& each) {
  static_assert(std::endian::native == std::endian::little);
  for (; firsts != 0; firsts &= firsts - 1) {
    const std::size_t p = block + static_cast<std::size_t>(__builtin_ctzll(firsts));
    std::uint16_t pair;
    std::memcpy(&pair, data + p + 2, sizeof pair);
    if (starts.fits_pair(pair) & starts.second[data[p + 1]]) each(p);
  }
}

}  // namespace detail

// Calls `each(p)`, in order, for every p from `from` on where the four bytes
// fit, as long as p + 3 + 16 <= text.size(); answers the first position not
// read. Without SSE2 nothing is read and `from` comes back.
//
// The first bytes are found 64 (then sixteen) at a time, each kept only
// where the byte two after it is in the third bytes' ranges, or, where the
// processor reads 32 bytes at once, where the two bytes after that one meet
// in the half-byte groups; the other three are looked up at each of those,
// the third and fourth together. In coloured output a block of 64 holds
// several ESCs, and two lookups per ESC left cost less than comparing the
// whole block against every second and third byte.
template <typename Each>
std::size_t for_each_query_start(std::string_view text, std::size_t from, const QueryStarts& starts,
                                 Each each) {
#if defined(__SSE2__)
  const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
  if (byte_block::read_wide()) {
    std::uint64_t masks[detail::wide_spans];
    while (from + 3 + byte_block::span <= text.size()) {
      const std::size_t count =
          std::min(detail::wide_spans, (text.size() - from - 3) / byte_block::span);
      detail::pair_masks_wide(text.data() + from, count, starts, masks);
      for (std::size_t k = 0; k < count; ++k, from += byte_block::span) {
        if (masks[k] != 0) detail::visit_firsts(data, from, masks[k], starts, each);
      }
    }
  }
  const detail::ThirdTest thirds(starts);
  for (; from + 3 + byte_block::span <= text.size(); from += byte_block::span) {
    const char* at = text.data() + from;
    const std::uint64_t firsts = byte_block::equal64(at, starts.first);
    if (firsts == 0) continue;
    detail::visit_firsts(data, from, firsts & thirds.span(at + 2), starts, each);
  }
  for (; from + 3 + byte_block::Block::size <= text.size(); from += byte_block::Block::size) {
    const char* at = text.data() + from;
    detail::visit_firsts(data, from, byte_block::Block(at).equal(starts.first) & thirds(at + 2),
                         starts, each);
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
