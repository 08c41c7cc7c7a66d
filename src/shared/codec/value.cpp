#include "shared/codec/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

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

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool parse_hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_eof("EOF while parsing a string");
      int digit = hex_digit(peek());
      if (digit < 0) return fail_at("invalid escape", pos_);
      out = out * 16 + static_cast<unsigned>(digit);
      ++pos_;
    }
    return true;
  }

  static void append_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      // Copy the run of plain characters in one go.
      std::size_t run = pos_;
      while (run < text_.size()) {
        run += json_plain::run(text_.data() + run, text_.size() - run);
        if (run == text_.size()) break;
        unsigned char c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++run;
          continue;
        }
        std::size_t n = utf8::sequence_length(
            reinterpret_cast<const unsigned char*>(text_.data()) + run, text_.size() - run);
        if (n == 0) {
          out.append(text_.data() + pos_, run - pos_);
          pos_ = run;
          return fail_at("invalid unicode code point", run);
        }
        run += n;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return fail_eof("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        return fail_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      }
      ++pos_;
      if (at_end()) return fail_eof("EOF while parsing a string");
      char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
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
          append_utf8(out, cp);
          break;
        }
        default:
          return fail_at("invalid escape", pos_ - 1);
      }
    }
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
