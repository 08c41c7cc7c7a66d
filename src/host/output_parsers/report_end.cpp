// Full-screen output holds an ESC every few bytes, so looking for ESC '\' one
// ESC at a time costs a call per sequence; sixteen bytes are compared at once
// instead, each with the byte after it.
#include "host/output_parsers/report_end.hpp"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace output_parsers {

namespace {

constexpr char bel = 0x07;
constexpr char esc = 0x1b;

}  // namespace

bool may_end_a_report(std::string_view before, std::string_view chunk) {
  const char* const data = chunk.data();
  const std::size_t n = chunk.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  // Each block reads one byte past its sixteen: the byte after its last ESC.
  for (; n - at > 16; at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(bel)),
                                      _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(esc)),
                                                    _mm_cmpeq_epi8(next, _mm_set1_epi8('\\'))));
    if (_mm_movemask_epi8(ends) != 0) return true;
  }
#endif
  for (; at < n; ++at) {
    if (data[at] == bel) return true;
    if (data[at] == esc && at + 1 < n && data[at + 1] == '\\') return true;
  }
  return n != 0 && data[0] == '\\' && !before.empty() && before.back() == esc;
}

}  // namespace output_parsers
