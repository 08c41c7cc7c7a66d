#include "host/replay_compact/tokens.hpp"

#include <algorithm>

#include "shared/vt_tokens/tokenizer.hpp"

namespace replay_compact::tokens {

namespace {

using detail::make;

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

// A C1 control written as UTF-8 starts at `i`: 0xC2 and 0x80..0x9F.
bool c1_at(std::string_view text, std::size_t i) {
  return byte_at(text, i) == 0xc2 && i + 1 < text.size() && in(byte_at(text, i + 1), 0x80, 0x9f);
}

struct Scan {
  Char ch;
  bool truncated = false;  // a well-formed start cut off by the end of the text
};

// One UTF-8 character; overlong forms, surrogates and stray bytes are one
// invalid byte each, so nothing malformed ever decodes to a placeable code.
Scan scan(std::string_view text, std::size_t i) {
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

// The characters every viewer draws in exactly one cell. Anything outside
// (ambiguous widths, letters of most scripts, combining marks, emoji) may
// take zero, one or two cells depending on the terminal and its fonts.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange single_cell[] = {
    {0x0020, 0x007e}, {0x00a1, 0x00a8}, {0x00aa, 0x00ac}, {0x00af, 0x00ff}, {0x2010, 0x2027},
    {0x2030, 0x205e}, {0x2070, 0x20cf}, {0x20f1, 0x2319}, {0x231c, 0x2328}, {0x232b, 0x23e8},
    {0x23ed, 0x23ef}, {0x23f1, 0x23f2}, {0x23f4, 0x25fc}, {0x25ff, 0x2613}, {0x2616, 0x262f},
    {0x2638, 0x2647}, {0x2654, 0x267e}, {0x2680, 0x2689}, {0x2690, 0x2692}, {0x2694, 0x26a0},
    {0x26a2, 0x26a9}, {0x26ac, 0x26bc}, {0x26bf, 0x26c3}, {0x26c6, 0x26cd}, {0x26cf, 0x26d3},
    {0x26d5, 0x26e9}, {0x26eb, 0x26f1}, {0x26f4, 0x26f4}, {0x26f6, 0x26f9}, {0x26fb, 0x26fc},
    {0x26fe, 0x2704}, {0x2706, 0x2709}, {0x270c, 0x2727}, {0x2729, 0x274b}, {0x274d, 0x274d},
    {0x274f, 0x2752}, {0x2756, 0x2756}, {0x2758, 0x2794}, {0x2798, 0x27af}, {0x27b1, 0x27be},
    {0x27c0, 0x2b1a}, {0x2b1d, 0x2b4f}, {0x2b51, 0x2b54}, {0x2b56, 0x2bff},
};
static_assert(std::size(single_cell) == 44);

// Where the reading of a control sequence (from `i`, after ESC '[') or an
// escape sequence (from `i`, after ESC) with one intermediate at most meets a
// second: the tokenizer keeps up to four, where the model cannot tell what a
// terminal makes of them. 0 when it does not.
std::size_t second_intermediate(std::string_view text, std::size_t i, bool csi) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto intermediate = [&](std::size_t k) {
    return k < text.size() && at(k) >= 0x20 && at(k) <= 0x2f;
  };
  if (csi) {
    if (i < text.size() && at(i) >= 0x3c && at(i) <= 0x3f) ++i;
    while (i < text.size() && at(i) >= 0x30 && at(i) <= 0x3b) ++i;
  }
  return intermediate(i) && intermediate(i + 1) ? i + 1 : 0;
}

}  // namespace

namespace detail {

// Everything but the ground state's tokens: strings, and sequences cut short
// or by the end of the text or past one intermediate or 32 parameters, read
// by a tokenizer over the rest of the text. Where its reading and the
// model's part, this keeps the model's: a second intermediate makes a
// sequence malformed, any number of parameters is a control sequence, a
// string is one token up to its BEL (OSC) or ESC, and one that CAN, SUB or a
// C1 control ends is malformed.
Token by_tokenizer(std::string_view text, std::size_t pos) {
  const std::string_view rest = text.substr(pos);
  const bool sequence = rest.size() >= 2 && byte_at(rest, 0) == 0x1b;
  const bool csi = sequence && rest[1] == '[';
  if (sequence && (csi || !in(byte_at(rest, 1), 0x30, 0x7e))) {
    if (const std::size_t second = second_intermediate(rest, csi ? 2 : 1, csi); second != 0) {
      return make(Kind::malformed, pos, pos + second);
    }
  }
  // A string's body ends where the tokenizer ends it, at its first ESC, CAN,
  // SUB, C1 control or (OSC) BEL; a string is read here without a tokenizer,
  // as a program that writes them may write one with every redraw.
  if (sequence &&
      (rest[1] == ']' || rest[1] == 'P' ||
       vt_tokens::detail::string_after_escape(byte_at(rest, 1)) != vt_tokens::StringKind::none)) {
    const bool osc = rest[1] == ']';
    const Kind kind = osc ? Kind::osc : Kind::string;
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    const std::size_t stop = vt_tokens::detail::body_end(p, 2, rest.size(), osc);
    if (stop == rest.size() || (p[stop] == 0xc2 && stop + 1 == rest.size())) {
      return make(Kind::incomplete, pos, text.size());
    }
    if (p[stop] == 0x07) return make(kind, pos, pos + stop + 1);
    return make(p[stop] == 0x1b ? kind : Kind::malformed, pos, pos + stop);
  }
  vt_tokens::Tokenizer tokenizer;
  tokenizer.feed(rest);
  vt_tokens::Token read;
  if (!tokenizer.next(read)) return make(Kind::incomplete, pos, text.size());
  switch (read.kind) {
    case vt_tokens::Kind::csi: {
      // Only a final byte tells the overflow of parameters from a byte that
      // cut the sequence short.
      if (read.malformed && read.code == 0) return make(Kind::malformed, pos, pos + read.end);
      Token token = make(Kind::csi, pos, pos + read.end);
      token.prefix = static_cast<char>(read.marker);
      token.final = static_cast<char>(read.code);
      if (!read.intermediates.empty()) token.intermediate = read.intermediates[0];
      const std::size_t from = pos + 2 + (read.marker != 0);
      token.params = text.substr(from, pos + read.end - 1 - read.intermediates.size() - from);
      return token;
    }
    case vt_tokens::Kind::escape: {
      if (read.malformed) return make(Kind::malformed, pos, pos + read.end);
      Token token = make(Kind::escape, pos, pos + read.end);
      token.final = static_cast<char>(read.code);
      if (!read.intermediates.empty()) token.intermediate = read.intermediates[0];
      return token;
    }
    default:
      // The ground reading and the strings above take every other token.
      return make(Kind::malformed, pos, pos + read.end);
  }
}

Token wide_run(std::string_view text, std::size_t pos, std::size_t end, std::size_t text_limit) {
  std::size_t i = pos;
  while (i < end) {
    const Scan s = scan(text, i);
    if (s.truncated) break;
    if (i > pos && i + s.ch.length > text_limit) break;
    i += s.ch.length;
  }
  // Only a character cut off by the end of the text leaves the run empty.
  if (i == pos) return make(Kind::incomplete, pos, text.size());
  Token token = make(Kind::text, pos, i);
  token.ascii = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos),
                            text.begin() + static_cast<std::ptrdiff_t>(i),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return token;
}

}  // namespace detail

bool simple_params(std::string_view params, Params& out) {
  constexpr std::uint32_t cap = 10'000'000;
  // The parameter being read stays in a local and is stored when it ends.
  std::size_t count = 0;
  std::uint32_t value = 0;
  for (char c : params) {
    if (c == ':') return false;
    if (c == ';') {
      if (count + 1 >= Params::max) return false;
      out.values[count++] = value;
      value = 0;
      continue;
    }
    value = std::min<std::uint32_t>(cap, value * 10 + static_cast<std::uint32_t>(c - '0'));
  }
  out.values[count] = value;
  out.count = count + 1;
  return true;
}

bool continues_text(std::string_view text, std::size_t pos) {
  const unsigned char b = byte_at(text, pos);
  return b >= 0x20 && b != detail::del && !c1_at(text, pos);
}

Char decode(std::string_view text, std::size_t pos) {
  return scan(text, pos).ch;
}

bool is_single_cell(char32_t code) {
  if (code <= 0x7e) return code >= 0x20;
  auto it = std::upper_bound(std::begin(single_cell), std::end(single_cell), code,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(single_cell) && code <= std::prev(it)->last;
}

}  // namespace replay_compact::tokens
