// The reading of one token, inline: the screen model reads every token of a
// text through it, and on output made of short sequences a call costs about
// as much as the reading. The ground state's tokens are the tokenizer of
// terminal output's own reading (`vt_tokens::read_ground`), with the line
// ends as controls; the rest, rare in output, goes to a tokenizer out of
// line. Included by tokens.hpp; include that instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "host/replay_compact/tokens.hpp"
#include "shared/vt_tokens/ground.hpp"

namespace replay_compact::tokens {

namespace detail {

inline constexpr vt_tokens::Reading reading{
    .effectors_are_controls = true, .max_intermediates = 1, .note_wide = true};

inline constexpr unsigned char can = 0x18;
inline constexpr unsigned char sub = 0x1a;
inline constexpr unsigned char del = 0x7f;

inline Token make(Kind kind, std::size_t start, std::size_t end) {
  Token token;
  token.kind = kind;
  token.start = start;
  token.end = end;
  return token;
}

// The tokens the ground reading leaves (tokens.cpp).
Token by_tokenizer(std::string_view text, std::size_t pos);
// A text run [pos, end) that holds a byte above 0x7F and reaches the end of
// the text or passes `text_limit`, walked a character at a time (tokens.cpp).
Token wide_run(std::string_view text, std::size_t pos, std::size_t end, std::size_t text_limit);

}  // namespace detail

// Every way out sets a kind of its own, so that a reader's switch on the
// kind, inlined after this, goes straight to its case.
[[gnu::always_inline]] inline Token next(std::string_view text, std::size_t pos,
                                         std::size_t text_limit) {
  vt_tokens::Token read;
  std::size_t end = pos;
  if (!vt_tokens::read_ground<detail::reading>(text, end, read)) {
    return detail::by_tokenizer(text, pos);
  }
  switch (read.kind) {
    case vt_tokens::Kind::text: {
      // A run ends before `text_limit` (a grid change), unless its first
      // character would be cut, and before a character cut by the end.
      if (read.code != 0) {
        if (end == text.size() || end > text_limit) {
          return detail::wide_run(text, pos, end, text_limit);
        }
        return detail::make(Kind::text, pos, end);
      }
      Token token = detail::make(Kind::text, pos, std::min(end, std::max(text_limit, pos + 1)));
      token.ascii = true;
      return token;
    }
    case vt_tokens::Kind::control: {
      if (read.code == detail::can || read.code == detail::sub || read.code == detail::del) {
        return detail::make(Kind::ignored, pos, end);
      }
      Token token = detail::make(Kind::control, pos, end);
      token.final = static_cast<char>(read.code);
      return token;
    }
    case vt_tokens::Kind::c1:
      // Its first byte only: the second is read as text.
      return detail::make(Kind::ignored, pos, pos + 1);
    case vt_tokens::Kind::csi: {
      Token token = detail::make(Kind::csi, pos, end);
      token.prefix = static_cast<char>(read.marker);
      // The parameter bytes lie between the marker and the intermediates.
      token.params = {text.data() + pos + 2 + (read.marker != 0), read.intermediates.data()};
      token.final = static_cast<char>(read.code);
      if (!read.intermediates.empty()) token.intermediate = read.intermediates[0];
      return token;
    }
    default: {
      Token token = detail::make(Kind::escape, pos, end);
      token.final = static_cast<char>(read.code);
      if (!read.intermediates.empty()) token.intermediate = read.intermediates[0];
      return token;
    }
  }
}

}  // namespace replay_compact::tokens
