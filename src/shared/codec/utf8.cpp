#include "shared/codec/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codec::utf8 {
namespace {

// The range the second byte of a sequence may take after a given lead byte.
bool second_byte_ok(unsigned char lead, unsigned char second) {
  if ((second & 0xC0) != 0x80) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second < 0xA0;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second < 0x90;
  return true;
}

std::size_t expected_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  std::size_t n = expected_length(p[0]);
  if (n <= 1) return n;
  if (left < n || !second_byte_ok(p[0], p[1])) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::size_t ascii_run(const unsigned char* p, std::size_t left) {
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

std::size_t invalid_length(const unsigned char* p, std::size_t left) {
  std::size_t n = expected_length(p[0]);
  if (n <= 1 || left < 2 || !second_byte_ok(p[0], p[1])) return 1;
  std::size_t i = 2;
  while (i < n && i < left && (p[i] & 0xC0) == 0x80) ++i;
  return i;
}

bool is_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      i += ascii_run(p + i, text.size() - i);
      continue;
    }
    std::size_t n = sequence_length(p + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_lossy(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      i += ascii_run(p + i, text.size() - i);
      continue;
    }
    std::size_t n = sequence_length(p + i, text.size() - i);
    if (n > 0) {
      i += n;
      continue;
    }
    out.append(text.data() + run, i - run);
    out += "\xEF\xBF\xBD";
    i += invalid_length(p + i, text.size() - i);
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace codec::utf8
