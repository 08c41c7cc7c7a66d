// A reading of terminal output written apart from the tokenizer, for the
// tokenizer's tests and fuzz target: it looks ahead through the whole text
// instead of keeping a state, and answers the tokens the tokenizer should
// hand on for the same bytes, with text runs and string pieces joined.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/vt_tokens/tokenizer.hpp"

namespace vt_tokens::testing {

struct Seen {
  Kind kind = Kind::text;
  std::string raw;
  bool malformed = false;
  unsigned code = 0;
  unsigned marker = 0;
  std::string intermediates;
  std::vector<Param> params;
  StringKind string = StringKind::none;
  Terminator terminator = Terminator::none;

  friend bool operator==(const Seen& a, const Seen& b) {
    if (a.params.size() != b.params.size()) return false;
    for (std::size_t i = 0; i < a.params.size(); ++i) {
      const Param& x = a.params[i];
      const Param& y = b.params[i];
      if (x.value != y.value || x.empty != y.empty || x.sub != y.sub) return false;
    }
    return a.kind == b.kind && a.raw == b.raw && a.malformed == b.malformed && a.code == b.code &&
           a.marker == b.marker && a.intermediates == b.intermediates && a.string == b.string &&
           a.terminator == b.terminator;
  }
};

// A short form for failure messages and tables: T"ab" C0a C1:9b E"(B"
// CSI"?1;2h" SB:osc P"0;x" SE:bel, with ! after a malformed one.
inline std::string show(const Seen& seen) {
  static constexpr const char* strings[] = {"-", "osc", "dcs", "apc", "sos", "pm"};
  static constexpr const char* ends[] = {"-", "bel", "st", "esc", "cancel", "c1"};
  std::string out;
  const auto quoted = [&](std::string_view text) {
    out += '"';
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == 0x1b) {
        out += '^';
      } else if (byte < 0x20 || byte >= 0x7f) {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
      } else {
        out += c;
      }
    }
    out += '"';
  };
  switch (seen.kind) {
    case Kind::text:
      out += "T";
      quoted(seen.raw);
      break;
    case Kind::control:
      out += "C";
      quoted(seen.raw);
      break;
    case Kind::c1:
      out += "C1";
      quoted(seen.raw);
      break;
    case Kind::escape:
      out += "E";
      quoted(seen.raw);
      break;
    case Kind::csi:
      out += "CSI";
      quoted(seen.raw);
      break;
    case Kind::string_begin:
      out += std::string("SB:") + strings[static_cast<int>(seen.string)];
      quoted(seen.raw);
      break;
    case Kind::string_piece:
      out += "P";
      quoted(seen.raw);
      break;
    case Kind::string_end:
      out += std::string("SE:") + ends[static_cast<int>(seen.terminator)];
      break;
  }
  if (seen.malformed) out += '!';
  if (!seen.params.empty()) {
    out += '[';
    for (const Param& param : seen.params) {
      if (&param != seen.params.data()) out += param.sub ? ':' : ';';
      if (!param.empty) out += std::to_string(param.value);
    }
    out += ']';
  }
  return out;
}

inline std::string show(const std::vector<Seen>& all) {
  std::string out;
  for (const Seen& seen : all) out += show(seen) + ' ';
  return out;
}

inline Seen seen_of(const Token& token) {
  Seen seen;
  seen.kind = token.kind;
  seen.raw = std::string(token.raw);
  seen.malformed = token.malformed;
  seen.code = token.code;
  seen.marker = token.marker;
  seen.intermediates = std::string(token.intermediates);
  seen.params.assign(token.params.begin(), token.params.end());
  seen.string = token.string;
  seen.terminator = token.terminator;
  return seen;
}

// Appends `seen`, joining it to a text run or string piece before it.
inline void add(std::vector<Seen>& all, Seen seen) {
  if (!all.empty() && all.back().kind == seen.kind &&
      (seen.kind == Kind::text || seen.kind == Kind::string_piece)) {
    all.back().raw += seen.raw;
    return;
  }
  all.push_back(std::move(seen));
}

namespace detail {

inline bool c1_second(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9f;
}
inline bool intermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2f;
}
// A byte that stands as a control of its own; BS, HT, LF, VT, FF and CR
// belong to the text around them, unless `effectors` makes them controls.
inline bool control(unsigned char byte, bool effectors = false) {
  const bool effector = byte >= 0x08 && byte <= 0x0d;
  return (byte < 0x20 && (effectors || !effector)) || byte == 0x7f;
}

// Reads a csi or DCS header from `k` (after ESC [ or ESC P) into `seen`;
// answers where the header ends, or npos when the text ends inside it.
inline std::size_t header(std::string_view s, std::size_t k, Seen& seen) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (k < s.size() && at(k) >= '<' && at(k) <= '?') seen.marker = at(k++);
  const std::size_t params_from = k;
  while (k < s.size() && at(k) >= '0' && at(k) <= ';') ++k;
  const std::string_view params = s.substr(params_from, k - params_from);
  const std::size_t inter_from = k;
  while (k < s.size() && intermediate(at(k))) ++k;
  if (k == s.size()) return std::string_view::npos;
  seen.intermediates = std::string(s.substr(inter_from, std::min<std::size_t>(k - inter_from, 4)));
  if (k - inter_from > 4) seen.malformed = true;
  if (!params.empty()) {
    Param param;
    for (const char c : params) {
      if (c == ';' || c == ':') {
        seen.params.push_back(param);
        param = Param{};
        param.sub = c == ':';
        continue;
      }
      const std::uint64_t digit = static_cast<unsigned char>(c) - '0';
      param.value = param.value > (Param::max_value - digit) / 10 ? Param::max_value
                                                                  : param.value * 10 + digit;
      param.empty = false;
    }
    seen.params.push_back(param);
    if (seen.params.size() > 32) {
      seen.params.resize(32);
      seen.malformed = true;
    }
  }
  if (at(k) >= 0x40 && at(k) <= 0x7e) {
    seen.code = at(k);
    return k + 1;
  }
  seen.malformed = true;
  return k;
}

}  // namespace detail

// The tokens of the whole of `s`; an unfinished token at its end is left
// out, as the tokenizer holds it for more bytes. With `effectors`, the
// format effectors are controls of their own.
inline std::vector<Seen> reference(std::string_view s, bool effectors = false) {
  using detail::c1_second;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size();
  std::vector<Seen> out;
  const auto token = [&](Kind kind, std::size_t from, std::size_t to) {
    Seen seen;
    seen.kind = kind;
    seen.raw = std::string(s.substr(from, to - from));
    return seen;
  };
  // Body bytes of `kind` from `k`; answers where reading goes on, npos at
  // the end of the text.
  const auto body = [&](StringKind kind, std::size_t k) -> std::size_t {
    std::size_t m = k;
    const auto stops = [&](std::size_t i) {
      const unsigned char b = at(i);
      if (b == 0x1b || b == 0x18 || b == 0x1a) return true;
      if (b == 0x07) return kind == StringKind::osc;
      return b == 0xc2 && (i + 1 == n || c1_second(at(i + 1)));
    };
    while (m < n && !stops(m)) ++m;
    if (m > k) {
      Seen piece = token(Kind::string_piece, k, m);
      piece.string = kind;
      out.push_back(piece);
    }
    if (m == n) return std::string_view::npos;
    Seen end = token(Kind::string_end, m, m);
    end.string = kind;
    switch (at(m)) {
      case 0x07:
        end.raw = "\x07";
        end.terminator = Terminator::bel;
        out.push_back(end);
        return m + 1;
      case 0x1b:
        if (m + 1 == n) return std::string_view::npos;
        if (s[m + 1] == '\\') {
          end.raw = "\x1b\\";
          end.terminator = Terminator::st;
          out.push_back(end);
          return m + 2;
        }
        end.terminator = Terminator::escape;
        out.push_back(end);
        return m;
      case 0xc2:
        if (m + 1 == n) return std::string_view::npos;
        end.terminator = Terminator::c1;
        out.push_back(end);
        return m;
      default:
        end.terminator = Terminator::cancel;
        out.push_back(end);
        return m;
    }
  };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = at(i);
    if (b == 0xc2 && i + 1 == n) break;
    if (b == 0xc2 && c1_second(at(i + 1))) {
      Seen c1 = token(Kind::c1, i, i + 2);
      c1.code = at(i + 1);
      out.push_back(c1);
      i += 2;
      continue;
    }
    if (b != 0x1b && detail::control(b, effectors)) {
      Seen control = token(Kind::control, i, i + 1);
      control.code = b;
      out.push_back(control);
      ++i;
      continue;
    }
    if (b != 0x1b) {
      std::size_t j = i + 1;
      while (j < n) {
        const unsigned char c = at(j);
        if (detail::control(c, effectors) || (c == 0xc2 && (j + 1 == n || c1_second(at(j + 1)))))
          break;
        ++j;
      }
      out.push_back(token(Kind::text, i, j));
      i = j;
      continue;
    }
    // ESC
    if (i + 1 == n) break;
    const unsigned char c = at(i + 1);
    if (c == '[' || c == 'P') {
      Seen seen;
      const std::size_t end = detail::header(s, i + 2, seen);
      if (end == std::string_view::npos) break;
      seen.raw = std::string(s.substr(i, end - i));
      if (c == '[') {
        seen.kind = Kind::csi;
        out.push_back(seen);
        i = end;
        continue;
      }
      seen.kind = Kind::string_begin;
      seen.string = StringKind::dcs;
      out.push_back(seen);
      i = body(StringKind::dcs, end);
      if (i == std::string_view::npos) break;
      continue;
    }
    const StringKind kind = c == ']'   ? StringKind::osc
                            : c == '_' ? StringKind::apc
                            : c == 'X' ? StringKind::sos
                            : c == '^' ? StringKind::pm
                                       : StringKind::none;
    if (kind != StringKind::none) {
      Seen begin = token(Kind::string_begin, i, i + 2);
      begin.string = kind;
      out.push_back(begin);
      i = body(kind, i + 2);
      if (i == std::string_view::npos) break;
      continue;
    }
    std::size_t k = i + 1;
    while (k < n && detail::intermediate(at(k))) ++k;
    if (k == n) break;
    const bool final = at(k) >= 0x30 && at(k) <= 0x7e;
    Seen seen = token(Kind::escape, i, final ? k + 1 : k);
    seen.intermediates = std::string(s.substr(i + 1, std::min<std::size_t>(k - i - 1, 4)));
    seen.malformed = !final || k - i - 1 > 4;
    seen.code = final ? at(k) : 0;
    out.push_back(seen);
    i = final ? k + 1 : k;
  }
  // Join as the tokenizer's answers are joined.
  std::vector<Seen> joined;
  for (Seen& seen : out) add(joined, std::move(seen));
  return joined;
}

// What the tokenizer answers for `s` fed in pieces cut at `cuts` (ascending
// positions), joined; `held` gets the bytes it holds at the end, and
// `consistent` turns false when a token's positions disagree with its bytes.
// With `pull`, the tokens are taken one by one with `next` instead of `read`.
inline std::vector<Seen> tokenized(std::string_view s, const std::vector<std::size_t>& cuts,
                                   std::size_t* held = nullptr, bool* consistent = nullptr,
                                   bool pull = false) {
  Tokenizer tokenizer;
  std::vector<Seen> out;
  std::size_t from = 0;
  std::size_t total = 0;
  bool ok = true;
  // A token's bytes are found in `s` from its place, and must match what
  // the token holds of them.
  const auto read = [&](std::size_t base, std::string_view chunk) {
    std::size_t last_end = 0;
    const auto take = [&](const Token& token) {
      if (token.begin < last_end || token.end < token.begin || token.end > chunk.size()) ok = false;
      if (token.length < token.end - token.begin || token.length > base + token.end) {
        ok = false;
        return;
      }
      const std::string_view bytes = s.substr(base + token.end - token.length, token.length);
      if (token.whole() ? token.raw != bytes : !bytes.ends_with(token.raw)) ok = false;
      last_end = token.end;
      total += token.length;
      Seen seen = seen_of(token);
      seen.raw = std::string(bytes);
      add(out, std::move(seen));
    };
    if (pull) {
      tokenizer.feed(chunk);
      for (Token token; tokenizer.next(token);) take(token);
    } else {
      tokenizer.read(chunk, take);
    }
  };
  for (const std::size_t cut : cuts) {
    read(from, s.substr(from, cut - from));
    from = cut;
  }
  read(from, s.substr(from));
  if (total + tokenizer.held() != s.size()) ok = false;
  if (held != nullptr) *held = tokenizer.held();
  if (consistent != nullptr) *consistent = ok;
  return out;
}

// What a reader of `s` held whole answers when it walks it with
// `read_ground` and hands what that leaves to a fresh tokenizer over the rest,
// until the tokenizer is back in the ground state; joined. `consistent` turns
// false when a token's positions disagree with its bytes, or a text run's
// `code` with whether it holds a byte above 0x7F.
template <Reading R>
std::vector<Seen> pulled(std::string_view s, bool* consistent = nullptr) {
  std::vector<Seen> out;
  bool ok = true;
  const auto take = [&](std::size_t base, const Token& token) {
    const std::string_view bytes = s.substr(base + token.begin, token.end - token.begin);
    if (!token.whole() || token.raw != bytes) ok = false;
    Seen seen = seen_of(token);
    if (token.kind == Kind::text) {
      const bool wide = std::any_of(bytes.begin(), bytes.end(),
                                    [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
      if (token.code != (R.note_wide && wide ? 0x80 : 0)) ok = false;
      seen.code = 0;
    }
    add(out, std::move(seen));
  };
  for (std::size_t at = 0; at < s.size();) {
    Token token;
    const std::size_t from = at;
    if (read_ground<R>(s, at, token)) {
      if (token.begin != from || token.end != at) ok = false;
      take(0, token);
      continue;
    }
    if (at != from) ok = false;
    Tokenizer tokenizer;
    tokenizer.feed(s.substr(at));
    bool ended = false;
    while (!ended && tokenizer.next(token)) {
      take(from, token);
      at = from + token.end;
      ended = tokenizer.in_ground();
    }
    if (!ended) break;
  }
  if (consistent != nullptr) *consistent = ok;
  return out;
}

}  // namespace vt_tokens::testing
