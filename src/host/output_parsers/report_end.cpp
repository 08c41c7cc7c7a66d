// Full-screen output holds an ESC every few bytes, so looking for ESC '\' one
// ESC at a time costs a call per sequence; sixteen bytes are compared at once
// instead, each with the byte after it.
#include "host/output_parsers/report_end.hpp"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

#include "shared/byte_block/wide.hpp"
#endif

namespace output_parsers {

namespace {

constexpr char bel = 0x07;
constexpr char esc = 0x1b;

#if defined(__SSE2__)
// The BELs and the ESCs followed by '\\' among the 32 bytes at `p`; reads
// one byte past them.
[[gnu::target("avx2")]] inline __m256i ends32(const char* p) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  return _mm256_or_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(bel)),
                         _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(esc)),
                                          _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\\'))));
}

// Where the first 64 bytes from `at` on that hold a BEL or an ESC '\\' begin,
// or where fewer than 65 bytes are left: a full-screen program's output,
// which has neither, is passed over in a few instructions a span.
[[gnu::target("avx2")]] std::size_t wide_stop(const char* data, std::size_t n, std::size_t at) {
  for (; n - at > 64; at += 64) {
    const __m256i any = _mm256_or_si256(ends32(data + at), ends32(data + at + 32));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return at;
}
#endif

}  // namespace

bool may_end_a_report(std::string_view before, std::string_view chunk) {
  const char* const data = chunk.data();
  const std::size_t n = chunk.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  if (n > 64 && byte_block::read_wide()) at = wide_stop(data, n, at);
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
