#include "shared/codec/value.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shared/codec/json_plain.hpp"
#include "shared/codec/utf8.hpp"

namespace codec {

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.number_.b = b;
  return v;
}

Value Value::make_unsigned(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::unsigned_integer;
  v.number_.u = u;
  return v;
}

Value Value::make_negative(std::int64_t i) {
  Value v;
  v.kind_ = Kind::negative_integer;
  v.number_.i = i;
  return v;
}

Value Value::make_float(double d) {
  Value v;
  v.kind_ = Kind::floating;
  v.number_.d = d;
  return v;
}

Value Value::make_string(std::string s) {
  Value v;
  v.kind_ = Kind::string;
  v.text_ = std::move(s);
  return v;
}

Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

const Value* Value::find(std::string_view key) const {
  for (const auto& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::string format_double(double d) {
  if (std::isnan(d) || std::isinf(d)) return "null";
  // Shortest digits that read back the same, laid out as fixed notation while
  // the point stands within 16 digits and as d.ddde<exp> beyond that.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string text;
  if (!sci.empty() && sci[0] == '-') {
    text += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  int n = static_cast<int>(digits.size());
  int point = exponent + 1;  // digits before the decimal point
  if (n <= point && point <= 16) {
    text += digits;
    text.append(static_cast<std::size_t>(point - n), '0');
    text += ".0";
  } else if (0 < point && point <= 16) {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else {
    text += digits[0];
    if (n > 1) {
      text += '.';
      text += digits.substr(1);
    }
    text += 'e';
    text += std::to_string(point - 1);
  }
  return text;
}

std::string Value::describe() const {
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return number_.b ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(number_.u) + "`";
    case Kind::negative_integer:
      return "integer `" + std::to_string(number_.i) + "`";
    case Kind::floating:
      return "floating point `" + format_double(number_.d) + "`";
    case Kind::string:
      return "string \"" + text_ + "\"";
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

namespace {

// How many bytes from `p` on are neither a quote nor a backslash; `left`
// when all are.
std::size_t quote_or_backslash(const char* p, std::size_t left) {
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; left - at >= 16; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const unsigned found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (found != 0) return at + static_cast<std::size_t>(__builtin_ctz(found));
  }
#endif
  for (; at < left; ++at) {
    if (p[at] == '"' || p[at] == '\\') return at;
  }
  return left;
}

// A recursive-descent reader over the whole text. Every fault stops it at
// once with a message and the position where it was found.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : text_(text), options_(options) {}

  base::Result<Value> run() {
    Value value;
    skip_space();
    if (!parse_value(value, 0)) return base::fail(std::move(error_));
    skip_space();
    if (pos_ != text_.size()) {
      fail_at("trailing characters", pos_);
      return base::fail(std::move(error_));
    }
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Line and column as a text editor counts them; at the end of the text the
  // column is that of the last character read.
  bool fail_at(const char* what, std::size_t at) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    std::size_t limit = at < text_.size() ? at : text_.size();
    for (std::size_t i = 0; i < limit; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::size_t column = at < text_.size() ? at - line_start + 1 : text_.size() - line_start;
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " +
             std::to_string(column);
    return false;
  }
  bool fail_eof(const char* what) { return fail_at(what, text_.size()); }

  bool parse_value(Value& out, int depth) {
    if (at_end()) return fail_eof("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value::make_string(std::move(s));
        return true;
      }
      case 't':
        return parse_literal("true", Value::make_bool(true), out);
      case 'f':
        return parse_literal("false", Value::make_bool(false), out);
      case 'n':
        return parse_literal("null", Value(), out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail_at("expected value", pos_);
    }
  }

  bool parse_literal(std::string_view word, Value value, Value& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size()) return fail_eof("EOF while parsing a value");
      if (text_[pos_ + i] != word[i]) return fail_at("expected ident", pos_ + i);
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool parse_number(Value& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) return fail_eof("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail_at("invalid number", pos_);
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return fail_at("invalid number", pos_);
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_at("invalid number", pos_);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_at("invalid number", pos_);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
      if (ec == std::errc() && end == last) {
        if (!negative) {
          out = Value::make_unsigned(magnitude);
          return true;
        }
        // "-0" keeps its sign as a floating-point zero, so that an unsigned
        // field refuses it like any other negative literal.
        if (magnitude == 0) {
          out = Value::make_float(-0.0);
          return true;
        }
        if (magnitude <= std::uint64_t{1} << 63) {
          out = Value::make_negative(magnitude == (std::uint64_t{1} << 63)
                                         ? INT64_MIN
                                         : -static_cast<std::int64_t>(magnitude));
          return true;
        }
      }
      // Too wide for a 64-bit integer: it reads as a floating-point number.
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is refused.
      std::string_view literal(first, static_cast<std::size_t>(last - first));
      auto e = literal.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < literal.size() && literal[e + 1] == '-';
      if (!tiny) return fail_at("number out of range", start);
      out = Value::make_float(negative ? -0.0 : 0.0);
      return true;
    }
    if (ec != std::errc() || end != last) return fail_at("invalid number", start);
    out = Value::make_float(d);
    return true;
  }

  // The bytes the copies of plain text store at once.
  static constexpr std::size_t block = 16;
  // A string whose end is looked for before it is read: titles, paths,
  // names. Their room is then exactly theirs.
  static constexpr std::size_t short_string = 1024;
  // The room a longer string is first given at most: a batch of a
  // terminal's output, escapes and all, needs no more.
  static constexpr std::size_t first_room = 16 * 1024;

  // A hex digit's value, or -1 for any other byte.
  static constexpr auto hex_values = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
      table['a' + c] = static_cast<signed char>(10 + c);
      table['A' + c] = static_cast<signed char>(10 + c);
    }
    return table;
  }();

  bool parse_hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_eof("EOF while parsing a string");
      const int digit = hex_values[static_cast<unsigned char>(peek())];
      if (digit < 0) return fail_at("invalid escape", pos_);
      out = out * 16 + static_cast<unsigned>(digit);
      ++pos_;
    }
    return true;
  }

  // Writes the UTF-8 form of `cp` at `w`; answers the byte after it.
  static char* put_utf8(char* w, unsigned cp) {
    if (cp < 0x80) {
      *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *w++ = static_cast<char>(0xC0 | (cp >> 6));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (cp >> 12));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | (cp >> 18));
      *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
  }

  // The four hex digits at `p` as a number, or -1 when one is no hex digit.
  static int hex4(const char* p) {
    const int d0 = hex_values[static_cast<unsigned char>(p[0])];
    const int d1 = hex_values[static_cast<unsigned char>(p[1])];
    const int d2 = hex_values[static_cast<unsigned char>(p[2])];
    const int d3 = hex_values[static_cast<unsigned char>(p[3])];
    if ((d0 | d1 | d2 | d3) < 0) return -1;
    return (d0 << 12) | (d1 << 8) | (d2 << 4) | d3;
  }

  // Where the string whose text goes on at `from` ends, when it ends within
  // `most` bytes: the index of its closing quote. Only a quote not escaped
  // ends it.
  std::optional<std::size_t> string_end(std::size_t from, std::size_t most) const {
    const char* p = text_.data();
    const std::size_t n = std::min(text_.size(), from + most);
    std::size_t at = from;
    while (at < n) {
      at += quote_or_backslash(p + at, n - at);
      if (at >= n) break;
      if (p[at] == '"') return at;
      at += 2;  // the backslash and the byte it escapes
    }
    return std::nullopt;
  }

  // Where a string's value is written: from `w` up to `limit`.
  struct Room {
    char* w;
    char* limit;
  };

  // Room for at least a block more after `room.w`, keeping what is
  // written: twice the room there was, but never more than the rest of the
  // text (`left` bytes) can fill, and a block.
  [[gnu::noinline]] static Room grow(std::string& out, Room room, std::size_t left) {
    const auto used = static_cast<std::size_t>(room.w - out.data());
    out.resize(std::min(std::max(out.size() * 2, used + 2 * block), used + left + block));
    return {out.data() + used, out.data() + out.size()};
  }

  // Appends the string's value to `out`. No escape stands for more bytes
  // than it takes, so the value fits in as many bytes as the text up to the
  // closing quote: a short string is given that room (and a block more, for
  // the copies that store sixteen bytes at a time). A long one, a
  // terminal's output with an escape every few bytes, is not read twice to
  // find its end: it is given the rest of the text's length up to
  // `first_room` and grows by doubling past it. The value is written through
  // a pointer; the place read is kept in a local while the bytes are
  // copied, since a store through a `char*` may alias any member.
  bool parse_string(std::string& out) {
    const char* const text = text_.data();
    const std::size_t n = text_.size();
    std::size_t at = pos_ + 1;  // after the opening quote
    // A string of plain ASCII alone (most keys and values) is appended as
    // it stands, without room it would not use: a short one stays inside
    // the string object.
    std::size_t plain = at + json_plain::run(text + at, n - at);
    while (plain < n && static_cast<unsigned char>(text[plain]) < 0x80 && text[plain] >= 0x20 &&
           text[plain] != '"' && text[plain] != '\\') {
      ++plain;
    }
    if (plain < n && text[plain] == '"') {
      out.append(text + at, plain - at);
      pos_ = plain + 1;
      return true;
    }
    const std::size_t base = out.size();
    const std::optional<std::size_t> end = string_end(at, short_string);
    out.resize(base + (end ? *end - at : std::min(n - at, first_room)) + block);
    char* w = out.data() + base;
    char* limit = out.data() + out.size();
    const auto make_room = [&] {
      const Room room = grow(out, {w, limit}, n - at);
      w = room.w;
      limit = room.limit;
    };
    const auto finish = [&](bool ok) {
      out.resize(static_cast<std::size_t>(w - out.data()));
      return ok;
    };
    const auto fail_here = [&](const char* what, std::size_t where) {
      pos_ = at;
      return finish(fail_at(what, where));
    };
    for (;;) {
#if defined(__SSE2__)
      // Sixteen bytes stored at once, of which the plain ones are kept.
      while (n - at >= 16) {
        if (limit - w < static_cast<std::ptrdiff_t>(block)) make_room();
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        const std::size_t plain = json_plain::prefix(v);
        w += plain;
        at += plain;
        if (plain < 16) break;
      }
#endif
      // A byte, an escape or a character: four bytes at most.
      if (limit - w < static_cast<std::ptrdiff_t>(block)) make_room();
      if (at >= n) return fail_here("EOF while parsing a string", n);
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        pos_ = at + 1;
        return finish(true);
      }
      if (c >= 0x80) {
        const std::size_t length =
            utf8::sequence_length(reinterpret_cast<const unsigned char*>(text) + at, n - at);
        if (length == 0) return fail_here("invalid unicode code point", at);
        std::memcpy(w, text + at, length);
        w += length;
        at += length;
        continue;
      }
      if (c != '\\') {
        if (c < 0x20) {
          return fail_here("control character (\\u0000-\\u001F) found while parsing a string", at);
        }
        *w++ = static_cast<char>(c);  // a plain byte of a short tail
        ++at;
        continue;
      }
      if (at + 1 >= n) return fail_here("EOF while parsing a string", n);
      const char e = text[at + 1];
      at += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *w++ = e;
          break;
        case 'b':
          *w++ = '\b';
          break;
        case 'f':
          *w++ = '\f';
          break;
        case 'n':
          *w++ = '\n';
          break;
        case 'r':
          *w++ = '\r';
          break;
        case 't':
          *w++ = '\t';
          break;
        case 'u': {
          // A control character (a terminal's ESC) is the usual one.
          const int cp = n - at >= 4 ? hex4(text + at) : -1;
          if (cp >= 0 && cp < 0x80) {
            *w++ = static_cast<char>(cp);
            at += 4;
            break;
          }
          pos_ = at;
          if (!unicode_escape(w)) return finish(false);
          at = pos_;
          break;
        }
        default:
          return fail_here("invalid escape", at - 1);
      }
    }
  }

  // The rest of a \u escape from `pos_` (its four digits, and a second
  // escape after a leading surrogate), written at `w`, which moves past it.
  bool unicode_escape(char*& w) {
    unsigned cp = 0;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail_at("lone leading surrogate in hex escape", pos_ - 1);
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at_end()) return fail_eof("EOF while parsing a string");
      if (peek() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
        return fail_at("unexpected end of hex escape", pos_);
      }
      pos_ += 2;
      unsigned low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail_at("lone leading surrogate in hex escape", pos_ - 1);
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    w = put_utf8(w, cp);
    return true;
  }

  bool parse_array(Value& out, int depth) {
    if (depth > options_.max_depth) return fail_at("recursion limit exceeded", pos_);
    ++pos_;
    std::vector<Value> items;
    skip_space();
    if (at_end()) return fail_eof("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      out = Value::make_array(std::move(items));
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!parse_value(items.back(), depth)) return false;
      skip_space();
      if (at_end()) return fail_eof("EOF while parsing a list");
      char c = peek();
      if (c == ']') {
        ++pos_;
        out = Value::make_array(std::move(items));
        return true;
      }
      if (c != ',') return fail_at("expected `,` or `]`", pos_);
      ++pos_;
      skip_space();
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (peek() == ']') return fail_at("trailing comma", pos_);
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth > options_.max_depth) return fail_at("recursion limit exceeded", pos_);
    ++pos_;
    std::vector<Member> members;
    skip_space();
    if (at_end()) return fail_eof("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      out = Value::make_object(std::move(members));
      return true;
    }
    for (;;) {
      if (at_end()) return fail_eof("EOF while parsing an object");
      if (peek() != '"') return fail_at("key must be a string", pos_);
      members.emplace_back();
      if (!parse_string(members.back().key)) return false;
      skip_space();
      if (at_end()) return fail_eof("EOF while parsing an object");
      if (peek() != ':') return fail_at("expected `:`", pos_);
      ++pos_;
      skip_space();
      if (!parse_value(members.back().value, depth)) return false;
      skip_space();
      if (at_end()) return fail_eof("EOF while parsing an object");
      char c = peek();
      if (c == '}') {
        ++pos_;
        out = Value::make_object(std::move(members));
        return true;
      }
      if (c != ',') return fail_at("expected `,` or `}`", pos_);
      ++pos_;
      skip_space();
      if (at_end()) return fail_eof("EOF while parsing an object");
      if (peek() == '}') return fail_at("trailing comma", pos_);
    }
  }

  std::string_view text_;
  ParseOptions options_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

base::Result<Value> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

}  // namespace codec
