// UTF-8 as the codec needs it: texts read from JSON must be valid, and texts
// written into JSON always are, whatever bytes a caller hands in (terminal
// output cut mid-character, a title from an escape sequence): each invalid
// stretch is written as U+FFFD, the way a lossy conversion does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codec::utf8 {

namespace detail {

// How many bytes a sequence led by `lead` has (1 for ASCII); 0 when `lead`
// leads none.
constexpr std::size_t expected_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the second byte of a sequence may take after a given lead byte.
constexpr bool second_byte_ok(unsigned char lead, unsigned char second) {
  if ((second & 0xC0) != 0x80) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second < 0xA0;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second < 0x90;
  return true;
}

}  // namespace detail

// Length of the valid sequence at p (1 to 4), or 0 when it is not one: no
// overlong forms, no surrogates, nothing above U+10FFFF. `left` is at least
// 1. In line: the readers of terminal output ask at every character outside
// ASCII, and a call costs as much as the test.
inline std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  const std::size_t n = detail::expected_length(p[0]);
  if (n <= 1) return n;
  if (left < n || !detail::second_byte_ok(p[0], p[1])) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// How many bytes at p one U+FFFD stands for when the sequence there is
// invalid: the longest prefix that could still have begun a valid sequence,
// at least one byte.
std::size_t invalid_length(const unsigned char* p, std::size_t left);

bool is_valid(std::string_view text);

// How many bytes from p on are ASCII (below 0x80): the long plain stretches
// of terminal output are skipped sixteen bytes (or a word) at a time. In
// line, as `sequence_length` is: the two alternate in text with a quote mark
// or a box character every few words.
inline std::size_t ascii_run(const unsigned char* p, std::size_t left) {
  constexpr std::uint64_t high_bits = 0x8080808080808080ull;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time, the first high byte found by its bit: output with a
  // quote or a box character every few words ends most runs early.
  for (; i + 16 <= left; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes))) {
      return i + static_cast<std::size_t>(__builtin_ctz(high));
    }
  }
#endif
  for (; i + 8 <= left; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & high_bits) break;
  }
  while (i < left && p[i] < 0x80) ++i;
  return i;
}

// Appends text, each invalid stretch replaced by U+FFFD.
void append_lossy(std::string& out, std::string_view text);

}  // namespace codec::utf8
