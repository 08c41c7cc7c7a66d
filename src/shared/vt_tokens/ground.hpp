// The tokenizer's reading of the ground state, where nearly all output is
// read: text runs, controls, and escape and control sequences that lie whole
// in the chunk. Inline, so that `Tokenizer::read` reads them in its own loop
// with the caller's function inlined; the state machine (tokenizer.cpp)
// takes everything else.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/vt_tokens/token.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt_tokens::detail {

// Every token starts from the blank one, written member by member: a copy
// of the whole would be a byte-wise string copy, slow for its size.
inline void clear(Token& token) {
  token.kind = Kind::text;
  token.raw = {};
  token.length = 0;
  token.begin = 0;
  token.end = 0;
  token.malformed = false;
  token.code = 0;
  token.marker = 0;
  token.intermediates = {};
  token.params = {};
  token.string = StringKind::none;
  token.terminator = Terminator::none;
}

constexpr unsigned char bel = 0x07;
constexpr unsigned char can = 0x18;
constexpr unsigned char sub = 0x1a;
constexpr unsigned char esc = 0x1b;
constexpr unsigned char del = 0x7f;
constexpr unsigned char c1_lead = 0xc2;

inline bool is_c1_second(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9f;
}

// The format effectors BS, HT, LF, VT, FF and CR are read as text: no reader
// of tokens acts on them, and plain output ends every line with two, which as
// tokens of their own would make a token of every few bytes.
inline bool is_format_effector(unsigned char byte) {
  return byte >= 0x08 && byte <= 0x0d;
}

// A byte that is a control token of its own: a C0 control other than a
// format effector (ESC included, which begins a sequence), or DEL.
inline bool is_control(unsigned char byte) {
  return (byte < 0x20 && !is_format_effector(byte)) || byte == del;
}

// A 0xC2 at `i` stops a run when it begins a C1 control, or when the chunk
// ends on it and the next chunk decides.
inline bool c2_stops(const unsigned char* p, std::size_t i, std::size_t n) {
  return i + 1 == n || is_c1_second(p[i + 1]);
}

// Where the text run that starts at `i` ends: the first control (see
// `is_control`), or 0xC2 that stops a run.
inline std::size_t text_end(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i top_control = _mm_set1_epi8(0x1f);
  const __m128i first_effector = _mm_set1_epi8(0x08);
  const __m128i effectors = _mm_set1_epi8(0x0d - 0x08);
  const __m128i dels = _mm_set1_epi8(static_cast<char>(del));
  const __m128i leads = _mm_set1_epi8(static_cast<char>(c1_lead));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i from_effector = _mm_sub_epi8(x, first_effector);
    const __m128i effector = _mm_cmpeq_epi8(_mm_min_epu8(from_effector, effectors), from_effector);
    const __m128i controls =
        _mm_andnot_si128(effector, _mm_cmpeq_epi8(_mm_min_epu8(x, top_control), x));
    const __m128i hits =
        _mm_or_si128(controls, _mm_or_si128(_mm_cmpeq_epi8(x, dels), _mm_cmpeq_epi8(x, leads)));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
         mask &= mask - 1) {
      const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (p[j] != c1_lead || c2_stops(p, j, n)) return j;
    }
  }
#endif
  for (; i < n; ++i) {
    const unsigned char byte = p[i];
    if (is_control(byte)) return i;
    if (byte == c1_lead && c2_stops(p, i, n)) return i;
  }
  return n;
}

// Where the body of a string that starts at `i` stops: ESC, CAN, SUB, a
// 0xC2 that stops a run, and for OSC also BEL.
inline StringKind string_after_escape(unsigned char byte) {
  switch (byte) {
    case ']':
      return StringKind::osc;
    case '_':
      return StringKind::apc;
    case 'X':
      return StringKind::sos;
    case '^':
      return StringKind::pm;
    default:
      return StringKind::none;
  }
}

inline bool is_intermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2f;
}

// The most parameters a csi or DCS header keeps; more make it malformed.
constexpr std::size_t max_params = 32;

// Where the parameter bytes ('0'..'9', ':' and ';') that start at `i` end:
// read sixteen at a time, without looking at their numbers.
inline std::size_t params_end(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i top = _mm_set1_epi8(';' - '0');
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i from_zero = _mm_sub_epi8(x, zero);
    const __m128i inside = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, top), from_zero);
    const auto outside = static_cast<unsigned>(~_mm_movemask_epi8(inside)) & 0xffffu;
    if (outside != 0) return i + static_cast<std::size_t>(std::countr_zero(outside));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > ';') return i;
  }
  return n;
}

// Most sequences in output are control sequences that lie whole in the
// chunk (a colour, a cursor move): their bytes are passed over in wide steps
// and their parameters kept as bytes, read only if a scanner asks. Anything
// else, or one cut by the chunk's end, is left to the state machine, which
// reads it again from its ESC.
template <std::size_t Intermediates>
bool read_whole_csi(std::string_view chunk, std::size_t& at, Token& token,
                    std::array<char, Intermediates>& intermediates_) {
  constexpr std::size_t max_intermediates = Intermediates;
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  const std::size_t at_ = at;
  std::size_t i = at_ + 2;
  if (i >= n || p[at_ + 1] != '[') return false;
  unsigned char marker = 0;
  if (p[i] >= '<' && p[i] <= '?') marker = p[i++];
  const std::size_t params_from = i;
  i = params_end(p, i, n);
  const std::string_view params(chunk.data() + params_from, i - params_from);
  // Fewer bytes than `max_params` hold at most `max_params` parameters.
  if (params.size() >= max_params && Params::count(params) > max_params) return false;
  std::size_t intermediates = 0;
  for (; i < n && is_intermediate(p[i]); ++i) {
    if (intermediates == max_intermediates) return false;
    intermediates_[intermediates++] = static_cast<char>(p[i]);
  }
  if (i >= n || p[i] < 0x40 || p[i] > 0x7e) return false;
  clear(token);
  token.kind = Kind::csi;
  token.begin = at_;
  token.end = i + 1;
  token.length = token.end - at_;
  token.raw = {chunk.data() + at_, token.length};
  token.code = p[i];
  token.marker = marker;
  token.intermediates = {intermediates_.data(), intermediates};
  token.params = Params::of_bytes(params);
  at = i + 1;
  return true;
}

// An escape sequence whole in the chunk (a character set designation after
// each colour of many full-screen programs), read in one loop too.
template <std::size_t Intermediates>
bool read_whole_escape(std::string_view chunk, std::size_t& at, Token& token,
                       std::array<char, Intermediates>& intermediates) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  std::size_t i = at + 1;
  std::size_t count = 0;
  for (; i < n && is_intermediate(p[i]); ++i) {
    if (count == Intermediates) return false;
    intermediates[count++] = static_cast<char>(p[i]);
  }
  if (i >= n || p[i] < 0x30 || p[i] > 0x7e) return false;
  if (count == 0 && (p[i] == '[' || p[i] == 'P' || string_after_escape(p[i]) != StringKind::none)) {
    return false;
  }
  clear(token);
  token.kind = Kind::escape;
  token.begin = at;
  token.end = i + 1;
  token.length = token.end - at;
  token.raw = {chunk.data() + at, token.length};
  token.code = p[i];
  token.intermediates = {intermediates.data(), count};
  at = i + 1;
  return true;
}

}  // namespace vt_tokens::detail
