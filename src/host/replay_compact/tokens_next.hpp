// The reading of one token, inline: the screen model reads every token of a
// text through it, and on output made of short sequences a call costs about
// as much as the reading. Included by tokens.hpp; include that instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/replay_compact/tokens.hpp"

namespace replay_compact::tokens {

namespace detail {

inline constexpr unsigned char esc = 0x1b;
inline constexpr unsigned char bel = 0x07;
inline constexpr unsigned char can = 0x18;
inline constexpr unsigned char sub = 0x1a;
inline constexpr unsigned char del = 0x7f;

inline unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

inline bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

// A C1 control written as UTF-8 starts at `i`: 0xC2 and 0x80..0x9F.
inline bool c1_at(std::string_view text, std::size_t i) {
  return byte_at(text, i) == 0xc2 && i + 1 < text.size() && in(byte_at(text, i + 1), 0x80, 0x9f);
}

struct Scan {
  Char ch;
  bool truncated = false;  // a well-formed start cut off by the end of the text
};

// One UTF-8 character; overlong forms, surrogates and stray bytes are one
// invalid byte each, so nothing malformed ever decodes to a placeable code.
inline Scan scan(std::string_view text, std::size_t i) {
  unsigned char b0 = byte_at(text, i);
  if (b0 < 0x80) return {{b0, 1}};
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  char32_t code = 0;
  if (in(b0, 0xc2, 0xdf)) {
    need = 1;
    code = b0 & 0x1f;
  } else if (in(b0, 0xe0, 0xef)) {
    need = 2;
    code = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (in(b0, 0xf0, 0xf4)) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return {};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return {{}, true};
    unsigned char b = byte_at(text, i + k);
    if (k == 1 ? !in(b, lo, hi) : !in(b, 0x80, 0xbf)) return {};
    code = (code << 6) | (b & 0x3f);
  }
  return {{code, need + 1}};
}

// The first index from `i` on, before `end`, that holds no printable ASCII
// byte (`end` when there is none). Runs of text are often long enough to
// read sixteen bytes at a time: as signed bytes, every byte but 0x20..0x7e
// is below 0x20 or is DEL.
[[gnu::always_inline]] inline std::size_t printable_ascii_end(std::string_view text, std::size_t i,
                                                              std::size_t end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i delete_byte = _mm_set1_epi8(static_cast<char>(del));
  for (; i + 16 <= end; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i other =
        _mm_or_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpeq_epi8(chunk, delete_byte));
    if (const int mask = _mm_movemask_epi8(other); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < end && in(byte_at(text, i), 0x20, 0x7e)) ++i;
  return i;
}

inline Token make(Kind kind, std::size_t start, std::size_t end) {
  Token token;
  token.kind = kind;
  token.start = start;
  token.end = end;
  return token;
}

[[gnu::always_inline]] inline Token text_run(std::string_view text, std::size_t pos,
                                             std::size_t text_limit) {
  const std::size_t n = text.size();
  // Printable ASCII, the bulk of most runs, one byte at a time up to the
  // limit (the first character may pass it).
  const std::size_t ascii_end = std::min(n, std::max(text_limit, pos + 1));
  std::size_t i = pos;
  bool ascii = true;
  while (true) {
    i = printable_ascii_end(text, i, ascii_end);
    if (i >= n) break;
    const unsigned char b = byte_at(text, i);
    // A control, DEL, or printable ASCII at the limit.
    if (b < 0x80) break;
    if (c1_at(text, i)) break;
    Scan s = scan(text, i);
    if (s.truncated) break;
    if (i > pos && i + s.ch.length > text_limit) break;
    i += s.ch.length;
    ascii = false;
  }
  // Only a character cut off by the end of the text leaves the run empty.
  if (i == pos) return make(Kind::incomplete, pos, text.size());
  Token token = make(Kind::text, pos, i);
  token.ascii = ascii;
  return token;
}

[[gnu::always_inline]] inline Token control_sequence(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const char* p = text.data();
  Token token;
  token.start = pos;
  std::size_t j = pos + 2;
  // '<', '=', '>' and '?' are 0x3C..0x3F.
  if (j < n && in(static_cast<unsigned char>(p[j]), 0x3c, 0x3f)) token.prefix = p[j++];
  const std::size_t params_start = j;
  while (j < n && in(static_cast<unsigned char>(p[j]), 0x30, 0x3b)) ++j;
  token.params = std::string_view(p + params_start, j - params_start);
  if (j < n && in(static_cast<unsigned char>(p[j]), 0x20, 0x2f)) token.intermediate = p[j++];
  if (j >= n) {
    token.kind = Kind::incomplete;
    token.end = n;
    return token;
  }
  if (!in(static_cast<unsigned char>(p[j]), 0x40, 0x7e)) {
    token.kind = Kind::malformed;
    token.end = j;
    return token;
  }
  token.kind = Kind::csi;
  token.final = p[j];
  token.end = j + 1;
  return token;
}

// OSC, DCS, SOS, PM and APC bodies end before the next ESC (OSC also after
// BEL); CAN, SUB and C1 controls inside abort them differently across
// terminals, so they make the token malformed.
inline Token string_body(std::string_view text, std::size_t pos, Kind kind) {
  for (std::size_t j = pos + 2; j < text.size(); ++j) {
    unsigned char b = byte_at(text, j);
    if (b == esc) return make(kind, pos, j);
    if (b == bel && kind == Kind::osc) return make(kind, pos, j + 1);
    if (b == can || b == sub || c1_at(text, j)) return make(Kind::malformed, pos, j);
  }
  return make(Kind::incomplete, pos, text.size());
}

[[gnu::always_inline]] inline Token escape(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos + 1 >= n) return make(Kind::incomplete, pos, n);
  unsigned char b = byte_at(text, pos + 1);
  switch (b) {
    case '[':
      return control_sequence(text, pos);
    case ']':
      return string_body(text, pos, Kind::osc);
    case 'P':
    case 'X':
    case '^':
    case '_':
      return string_body(text, pos, Kind::string);
    default:
      break;
  }
  if (in(b, 0x30, 0x7e)) {
    Token token = make(Kind::escape, pos, pos + 2);
    token.final = static_cast<char>(b);
    return token;
  }
  if (!in(b, 0x20, 0x2f)) return make(Kind::malformed, pos, pos + 1);
  if (pos + 2 >= n) return make(Kind::incomplete, pos, n);
  unsigned char f = byte_at(text, pos + 2);
  if (!in(f, 0x30, 0x7e)) return make(Kind::malformed, pos, pos + 2);
  Token token = make(Kind::escape, pos, pos + 3);
  token.intermediate = static_cast<char>(b);
  token.final = static_cast<char>(f);
  return token;
}

}  // namespace detail

[[gnu::always_inline]] inline Token next(std::string_view text, std::size_t pos,
                                         std::size_t text_limit) {
  unsigned char b = detail::byte_at(text, pos);
  if (b == detail::esc) return detail::escape(text, pos);
  if (b == detail::can || b == detail::sub || b == detail::del)
    return detail::make(Kind::ignored, pos, pos + 1);
  if (b < 0x20) {
    Token token = detail::make(Kind::control, pos, pos + 1);
    token.final = static_cast<char>(b);
    return token;
  }
  if (detail::c1_at(text, pos)) return detail::make(Kind::ignored, pos, pos + 1);
  return detail::text_run(text, pos, text_limit);
}

}  // namespace replay_compact::tokens
