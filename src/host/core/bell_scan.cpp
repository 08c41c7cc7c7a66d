#include "host/core/bell_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "host/output_parsers/bel_or_esc.hpp"
#include "shared/byte_block/byte_block.hpp"
#include "shared/byte_block/wide.hpp"

namespace core {

namespace {

constexpr char bel = 0x07;
constexpr char esc = 0x1b;
constexpr char can = 0x18;
constexpr char sub = 0x1a;

using State = BellScan::State;
using output_parsers::next_bel_or_esc;
#if defined(__SSE2__)
using byte_block::Block;
using byte_block::first_bit;
#endif

// The state after ESC and `c`, outside any string.
State after_escape(char c, bool& rang) {
  switch (c) {
    case 'P':
    case 'X':
    case '^':
    case '_':
      return State::string;
    case ']':
      return State::osc;
    case bel:
      rang = true;
      return State::escape;
    case esc:
      return State::escape;
    default:
      return State::ground;
  }
}

#if defined(__SSE2__)
// From `p`, the start of the first span of 64 that holds a BEL or an ESC
// without '[' after it, or of the first that does not lie whole before
// `end` with the byte after it: coloured output holds neither for long
// stretches. The blocks' hits are joined before they are looked at.
const char* pass_quiet_spans(const char* p, const char* end) {
  auto hits = [](const char* at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(bel)),
                        _mm_andnot_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('[')),
                                         _mm_cmpeq_epi8(here, _mm_set1_epi8(esc))));
  };
  for (; end - p > 64; p += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(hits(p), hits(p + 16)), _mm_or_si128(hits(p + 32), hits(p + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  return p;
}

// Where the processor compares 32 bytes at once, the ground state's events
// themselves are found a span at a time: BELs, and ESCs whose next byte
// opens a string or an OSC or is a BEL or an ESC, that byte's kind told by
// a lookup of each of its half-bytes. A full-screen program puts ESC ( B
// among its colours every few bytes, which spoils nearly every span for
// `pass_quiet_spans`; this passes over it. Answers the first event, or where
// fewer than 65 bytes are left.
[[gnu::target("avx2")]] inline __m256i events32(const char* at) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  // ']', 'P', 'X', '^' and '_' (high half 5), BEL (0) and ESC (1): a bit
  // for each high half, set in the entries of its low halves.
  const __m256i by_low = _mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 4, 0, 1, 1, 1,  //
                                          1, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 4, 0, 1, 1, 1);
  const __m256i by_high = _mm256_setr_epi8(2, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           2, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i kind = _mm256_and_si256(
      _mm256_shuffle_epi8(by_low, _mm256_and_si256(next, nibble)),
      _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble)));
  const __m256i opening = _mm256_andnot_si256(_mm256_cmpeq_epi8(kind, _mm256_setzero_si256()),
                                              _mm256_cmpeq_epi8(here, _mm256_set1_epi8(esc)));
  return _mm256_or_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(bel)), opening);
}

[[gnu::target("avx2")]] const char* next_event_wide(const char* p, const char* end) {
  for (; end - p > 64; p += 64) {
    const std::uint64_t events =
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(events32(p)))} |
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(events32(p + 32)))} << 32;
    if (events != 0) return p + __builtin_ctzll(events);
  }
  return p;
}

#endif

// In the ground state, the first BEL or ESC at or after p that may do more
// than an ESC of a colour or a cursor movement, else `end`. Such an ESC only
// takes the byte after it, which is then neither BEL nor ESC, and leaves the
// ground state as it was: coloured output is full of them, and 64 or
// sixteen positions at a time are passed over here while the byte after them
// is in the chunk. Most of them begin a control sequence (ESC '['), which a
// block tells apart in a few instructions; only a block with another ESC has
// the byte after each of its ESCs looked at further. What is left is read by
// `next_bel_or_esc`.
const char* next_ground_event(const char* p, const char* end) {
#if defined(__SSE2__)
  const bool wide = byte_block::read_wide();
  if (wide) {
    p = next_event_wide(p, end);
    if (end - p > 64) return p;
  }
  // Output with such ESCs every few bytes (a full-screen program switching
  // character sets) would pay for the spans each time: after a span that
  // holds one they wait 64 bytes, twice as long after each such span in a
  // row, up to 4 KiB.
  unsigned misses = 0;
  const char* retry_at = p;
  while (end - p > 16) {
    if (end - p > 64 && p >= retry_at) {
      const char* quiet_end = pass_quiet_spans(p, end);
      if (quiet_end != p) misses = 0;
      p = quiet_end;
      if (end - p <= 16) break;
      if (end - p > 64) retry_at = p + (64 << std::min(misses++, 6u));
    }
    const Block here(p);
    const Block next(p + 1);
    unsigned events = here.equal(bel);
    if (const unsigned escs = here.equal(esc) & ~next.equal('[')) {
      const unsigned opening = next.equal_any(']', 'P') | next.equal_any('X', '^') |
                               next.equal_any('_', bel) | next.equal(esc);
      events |= escs & opening;
    }
    if (events != 0) return p + first_bit(events);
    p += 16;
  }
#endif
  return next_bel_or_esc(p, end);
}

// Inside an OSC or a string, the first byte that may end it (BEL, ESC, CAN
// or SUB), else `end`.
const char* next_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const Block here(p);
    if (const unsigned hits = here.equal_any(bel, esc) | here.equal_any(can, sub)) {
      return p + first_bit(hits);
    }
  }
#endif
  while (p != end && *p != bel && *p != esc && *p != can && *p != sub) ++p;
  return p;
}

}  // namespace

bool BellScan::scan(std::string_view chunk) {
  bool rang = false;
  State s = state;
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  while (p != end) {
    // Most output is text: in the ground state only BEL and ESC matter, and
    // inside a string only its ends.
    if (s == State::ground) {
      p = next_ground_event(p, end);
    } else if (s == State::osc || s == State::string) {
      p = next_string_stop(p, end);
    }
    if (p == end) break;
    const char c = *p++;
    switch (s) {
      case State::ground:
        if (c == bel) rang = true;
        if (c == esc) s = State::escape;
        break;
      case State::escape:
        s = after_escape(c, rang);
        break;
      case State::osc:
        if (c == can || c == sub || c == bel) s = State::ground;
        if (c == esc) s = State::osc_escape;
        break;
      case State::string:
        if (c == can || c == sub) s = State::ground;
        if (c == esc) s = State::string_escape;
        break;
      case State::osc_escape:
      case State::string_escape:
        if (c == can || c == sub || c == '\\') {
          s = State::ground;
        } else {
          s = after_escape(c, rang);
        }
        break;
    }
  }
  state = s;
  return rang;
}

}  // namespace core
