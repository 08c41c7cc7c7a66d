// The tokenizer's reading of the ground state, where nearly all output is
// read: text runs, controls, C1 controls, and escape and control sequences
// that lie whole in the chunk. Inline, so that `Tokenizer::read` reads them
// in its own loop with the caller's function inlined; the state machine
// (tokenizer.cpp) takes everything else. `read_ground` is that reading one
// token at a time, for a reader that walks a text held whole by position and
// hands the rest to a tokenizer of its own.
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
// format effector (ESC included, which begins a sequence), or DEL; with
// `Effectors`, the format effectors too.
template <bool Effectors = false>
inline bool is_control(unsigned char byte) {
  return (byte < 0x20 && (Effectors || !is_format_effector(byte))) || byte == del;
}

// A 0xC2 at `i` stops a run when it begins a C1 control, or when the chunk
// ends on it and the next chunk decides.
inline bool c2_stops(const unsigned char* p, std::size_t i, std::size_t n) {
  return i + 1 == n || is_c1_second(p[i + 1]);
}

// Where the text run that starts at `i` ends: the first control (see
// `is_control`), or 0xC2 that stops a run. With `Wide`, `wide` is set when a
// byte of the run lies above 0x7F.
template <bool Effectors = false, bool Wide = false>
inline std::size_t text_end(const unsigned char* p, std::size_t i, std::size_t n,
                            bool* wide = nullptr) {
#if defined(__SSE2__)
  const __m128i top_control = _mm_set1_epi8(0x1f);
  const __m128i first_effector = _mm_set1_epi8(0x08);
  const __m128i effectors = _mm_set1_epi8(0x0d - 0x08);
  const __m128i dels = _mm_set1_epi8(static_cast<char>(del));
  const __m128i leads = _mm_set1_epi8(static_cast<char>(c1_lead));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(x, top_control), x);
    if constexpr (!Effectors) {
      const __m128i from_effector = _mm_sub_epi8(x, first_effector);
      const __m128i effector =
          _mm_cmpeq_epi8(_mm_min_epu8(from_effector, effectors), from_effector);
      controls = _mm_andnot_si128(effector, controls);
    }
    const __m128i hits =
        _mm_or_si128(controls, _mm_or_si128(_mm_cmpeq_epi8(x, dels), _mm_cmpeq_epi8(x, leads)));
    [[maybe_unused]] const auto high = static_cast<unsigned>(_mm_movemask_epi8(x));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
         mask &= mask - 1) {
      const auto k = static_cast<unsigned>(std::countr_zero(mask));
      const std::size_t j = i + k;
      if (p[j] != c1_lead || c2_stops(p, j, n)) {
        if constexpr (Wide) *wide |= (high & ((1u << k) - 1)) != 0;
        return j;
      }
    }
    if constexpr (Wide) *wide |= high != 0;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char byte = p[i];
    if (is_control<Effectors>(byte)) return i;
    if (byte == c1_lead && c2_stops(p, i, n)) return i;
    if constexpr (Wide) *wide |= byte > 0x7f;
  }
  return n;
}

// Where the body of a string that starts at `i` stops: ESC, CAN, SUB, a
// 0xC2 that stops a run, and for OSC also BEL.
inline std::size_t body_end(const unsigned char* p, std::size_t i, std::size_t n, bool osc) {
  const auto stops = [osc](unsigned char byte) {
    return byte == esc || byte == can || byte == sub || byte == c1_lead || (osc && byte == bel);
  };
#if defined(__SSE2__)
  const __m128i escs = _mm_set1_epi8(static_cast<char>(esc));
  const __m128i cans = _mm_set1_epi8(static_cast<char>(can));
  const __m128i subs = _mm_set1_epi8(static_cast<char>(sub));
  const __m128i leads = _mm_set1_epi8(static_cast<char>(c1_lead));
  const __m128i bels = _mm_set1_epi8(static_cast<char>(osc ? bel : esc));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, escs), _mm_cmpeq_epi8(x, cans)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, subs), _mm_cmpeq_epi8(x, leads)),
                                  _mm_cmpeq_epi8(x, bels)));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
         mask &= mask - 1) {
      const std::size_t j = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (p[j] != c1_lead || c2_stops(p, j, n)) return j;
    }
  }
#endif
  for (; i < n; ++i) {
    const unsigned char byte = p[i];
    if (!stops(byte)) continue;
    if (byte != c1_lead || c2_stops(p, i, n)) return i;
  }
  return n;
}

// The string an ESC followed by `byte` opens, but for DCS, whose header
// comes first.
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
// and their parameters and intermediates kept as views, the numbers read only
// if a scanner asks. Anything else (more than `Intermediates` intermediates
// or `max_params` parameters included), or one cut by the chunk's end, is
// left to the state machine, which reads it again from its ESC.
template <std::size_t Intermediates>
[[gnu::always_inline]] inline bool read_whole_csi(std::string_view chunk, std::size_t& at,
                                                  Token& token) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  const std::size_t from = at;
  std::size_t i = from + 2;
  if (i >= n || p[from + 1] != '[') return false;
  unsigned char marker = 0;
  if (p[i] >= '<' && p[i] <= '?') marker = p[i++];
  const std::size_t params_from = i;
  i = params_end(p, i, n);
  const std::string_view params(chunk.data() + params_from, i - params_from);
  // Fewer bytes than `max_params` hold at most `max_params` parameters.
  if (params.size() >= max_params && Params::count(params) > max_params) return false;
  const std::size_t intermediates_from = i;
  while (i < n && is_intermediate(p[i])) ++i;
  if (i - intermediates_from > Intermediates || i >= n || p[i] < 0x40 || p[i] > 0x7e) return false;
  clear(token);
  token.kind = Kind::csi;
  token.begin = from;
  token.end = i + 1;
  token.length = token.end - from;
  token.raw = {chunk.data() + from, token.length};
  token.code = p[i];
  token.marker = marker;
  token.intermediates = {chunk.data() + intermediates_from, i - intermediates_from};
  token.params = Params::of_bytes(params);
  at = i + 1;
  return true;
}

// An escape sequence whole in the chunk (a character set designation after
// each colour of many full-screen programs), read in one loop too.
template <std::size_t Intermediates>
[[gnu::always_inline]] inline bool read_whole_escape(std::string_view chunk, std::size_t& at,
                                                     Token& token) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  std::size_t i = at + 1;
  while (i < n && is_intermediate(p[i])) ++i;
  const std::size_t count = i - (at + 1);
  if (count > Intermediates || i >= n || p[i] < 0x30 || p[i] > 0x7e) return false;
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
  token.intermediates = {chunk.data() + at + 1, count};
  at = i + 1;
  return true;
}

}  // namespace vt_tokens::detail

namespace vt_tokens {

// How a reader of a text held whole takes the ground state. The tokenizer's
// own reading is the default; the replay compaction asks for the format
// effectors as controls (the screen's line ends), for at most one
// intermediate, and for whether a text run holds a byte above 0x7F.
struct Reading {
  bool effectors_are_controls = false;
  std::size_t max_intermediates = 4;
  // A text run's `code` is 0x80 when it holds such a byte (else 0).
  bool note_wide = false;
};

// Reads the token at `at` (< text.size()) when the ground state reads it
// whole: a text run, a control, a C1 control, or an escape or control
// sequence that lies whole in `text`, moving `at` past it. False, with `at`
// and `token` unread, for what only the state machine reads: a string, a
// sequence cut short or by the end of `text`, one past the reading's limits,
// a 0xC2 that ends `text`. Sets the fields of the token's kind; the others
// keep what they held, except after an escape or a control sequence, which
// sets every field.
template <Reading R = Reading{}>
[[gnu::always_inline]] inline bool read_ground(std::string_view text, std::size_t& at,
                                               Token& token) {
  using namespace detail;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char byte = p[at];
  if (byte == esc) {
    return read_whole_csi<R.max_intermediates>(text, at, token) ||
           read_whole_escape<R.max_intermediates>(text, at, token);
  }
  const std::size_t from = at;
  if (byte == c1_lead && c2_stops(p, at, n)) {
    if (at + 1 == n) return false;
    token.kind = Kind::c1;
    token.code = p[at + 1];
    at += 2;
  } else if (is_control<R.effectors_are_controls>(byte)) {
    token.kind = Kind::control;
    token.code = byte;
    ++at;
  } else {
    token.kind = Kind::text;
    if constexpr (R.note_wide) {
      bool wide = byte > 0x7f;
      at = text_end<R.effectors_are_controls, true>(p, at + 1, n, &wide);
      token.code = wide ? 0x80 : 0;
    } else {
      token.code = 0;
      at = text_end<R.effectors_are_controls>(p, at + 1, n);
    }
  }
  token.begin = from;
  token.end = at;
  token.length = at - from;
  token.raw = {text.data() + from, token.length};
  return true;
}

}  // namespace vt_tokens
