// How one C++ type is written and read. Traits<T> has
//   static void write(Sink&, const T&);
//   static bool read(const Value&, T&, std::string& error);
//   static std::string expecting();     // how a reading error names the type
// Records (record.hpp), enumerations (enum.hpp) and tagged unions (union.hpp)
// get theirs from their descriptions; a type with a form of its own
// specialises Traits directly.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "shared/codec/sink.hpp"
#include "shared/codec/value.hpp"

namespace codec {

template <class T, class Enable = void>
struct Traits;

// "invalid type: <what was found>, expected <expecting>"
bool invalid_type(const Value& found, std::string_view expecting, std::string& error);
// "invalid value: <what was found>, expected <expecting>"
bool invalid_value(const Value& found, std::string_view expecting, std::string& error);
// "invalid length <n>, expected <expecting>"
bool invalid_length(std::size_t n, std::string_view expecting, std::string& error);

template <>
struct Traits<bool> {
  static void write(Sink& sink, bool b) { sink.boolean(b); }
  static bool read(const Value& v, bool& out, std::string& error) {
    if (v.kind() != Value::Kind::boolean) return invalid_type(v, expecting(), error);
    out = v.boolean();
    return true;
  }
  static std::string expecting() { return "a boolean"; }
};

template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

template <class T>
struct Traits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void write(Sink& sink, T value) {
    if constexpr (std::is_signed_v<T>) {
      sink.signed_integer(value);
    } else {
      sink.unsigned_integer(value);
    }
  }
  static bool read(const Value& v, T& out, std::string& error) {
    if (v.kind() == Value::Kind::unsigned_integer) {
      if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return invalid_value(v, expecting(), error);
      }
      out = static_cast<T>(v.as_unsigned());
      return true;
    }
    if (v.kind() == Value::Kind::negative_integer) {
      std::int64_t i = v.as_negative();
      if constexpr (std::is_signed_v<T>) {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return invalid_value(v, expecting(), error);
        }
      } else {
        if (i < 0) return invalid_value(v, expecting(), error);
      }
      out = static_cast<T>(i);
      return true;
    }
    return invalid_type(v, expecting(), error);
  }
  static std::string expecting() { return integer_name<T>(); }
};

template <>
struct Traits<double> {
  static void write(Sink& sink, double d) { sink.floating(d); }
  static bool read(const Value& v, double& out, std::string& error) {
    switch (v.kind()) {
      case Value::Kind::floating:
        out = v.as_float();
        return true;
      case Value::Kind::unsigned_integer:
        out = static_cast<double>(v.as_unsigned());
        return true;
      case Value::Kind::negative_integer:
        out = static_cast<double>(v.as_negative());
        return true;
      default:
        return invalid_type(v, expecting(), error);
    }
  }
  static std::string expecting() { return "f64"; }
};

template <>
struct Traits<std::string> {
  static void write(Sink& sink, const std::string& s) { sink.string(s); }
  static bool read(const Value& v, std::string& out, std::string& error) {
    if (v.kind() != Value::Kind::string) return invalid_type(v, expecting(), error);
    out = v.string();
    return true;
  }
  static std::string expecting() { return "a string"; }
};

// None is written as null (record members usually leave it out instead) and
// null reads as none.
template <class T>
struct Traits<std::optional<T>> {
  static void write(Sink& sink, const std::optional<T>& value) {
    if (value) {
      Traits<T>::write(sink, *value);
    } else {
      sink.null();
    }
  }
  static bool read(const Value& v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Traits<T>::read(v, inner, error)) return false;
    out = std::move(inner);
    return true;
  }
  static std::string expecting() { return "option"; }
};

template <class T>
struct Traits<std::vector<T>> {
  static void write(Sink& sink, const std::vector<T>& items) {
    sink.begin_array();
    for (const auto& item : items) Traits<T>::write(sink, item);
    sink.end_array();
  }
  static bool read(const Value& v, std::vector<T>& out, std::string& error) {
    if (v.kind() != Value::Kind::array) return invalid_type(v, expecting(), error);
    out.clear();
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      T element{};
      if (!Traits<T>::read(item, element, error)) return false;
      out.push_back(std::move(element));
    }
    return true;
  }
  static std::string expecting() { return "a sequence"; }
};

// A map of texts to values; a key given twice keeps the later value.
template <class T>
struct Traits<std::map<std::string, T>> {
  static void write(Sink& sink, const std::map<std::string, T>& entries) {
    sink.begin_object();
    for (const auto& [k, v] : entries) {
      sink.key(k);
      Traits<T>::write(sink, v);
    }
    sink.end_object();
  }
  static bool read(const Value& v, std::map<std::string, T>& out, std::string& error) {
    if (v.kind() != Value::Kind::object) return invalid_type(v, expecting(), error);
    out.clear();
    for (const auto& member : v.members()) {
      T element{};
      if (!Traits<T>::read(member.value, element, error)) return false;
      out[member.key] = std::move(element);
    }
    return true;
  }
  static std::string expecting() { return "a map"; }
};

// Any JSON value, kept as a tree (request arguments, event data).
template <>
struct Traits<nlohmann::json> {
  static void write(Sink& sink, const nlohmann::json& value);
  static bool read(const Value& v, nlohmann::json& out, std::string& error);
  static std::string expecting() { return "any valid JSON value"; }
};

// A parsed value kept as it is, members in order, repeats included.
template <>
struct Traits<Value> {
  static void write(Sink& sink, const Value& value);
  static bool read(const Value& v, Value& out, std::string& error);
  static std::string expecting() { return "any valid JSON value"; }
};

// Converts a value tree into a Value (keys in the tree's sorted order).
Value value_from_tree(const nlohmann::json& tree);

}  // namespace codec
