// A parsed JSON text as the record readers see it: objects keep their members
// in the order of the text, repeated keys included, so that a reader can refuse
// a repeated field and report faults in the order they stand. Numbers keep
// their literal's kind (unsigned, negative, floating), as "80.0" is not an
// integer to a 16-bit field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/base/result.hpp"

namespace codec {

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,
    string,
    array,
    object
  };

  Value() = default;
  // Compiled once in value.cpp: the destructor alone, inlined, nests the
  // vectors' and strings' code two levels deep in every source that holds a
  // Value, most of the host's.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value make_bool(bool b);
  static Value make_unsigned(std::uint64_t u);
  static Value make_negative(std::int64_t i);
  static Value make_float(double d);
  static Value make_string(std::string s);
  static Value make_array(std::vector<Value> items);
  static Value make_object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool boolean() const { return number_.b; }
  std::uint64_t as_unsigned() const { return number_.u; }
  std::int64_t as_negative() const { return number_.i; }
  double as_float() const { return number_.d; }
  const std::string& string() const { return text_; }
  std::string& string() { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // First member with this key, or null.
  const Value* find(std::string_view key) const;

  // How a reading error names this value: `string "x"`, `integer `5``,
  // `floating point `80.0``, `boolean `true``, `null`, `sequence`, `map`.
  std::string describe() const;

 private:
  Kind kind_ = Kind::null;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
  } number_{};
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct ParseOptions {
  // Arrays and objects may nest this deep, the outermost counting as 1.
  int max_depth = 127;
};

// Parses one JSON text; only white space may follow the value. Errors read
// like "EOF while parsing a value at line 1 column 0".
base::Result<Value> parse(std::string_view text, ParseOptions options = {});

struct Member {
  std::string key;
  Value value;
};

// Shortest text of a double that reads back the same, with ".0" where it
// would otherwise look like an integer.
std::string format_double(double d);

}  // namespace codec
