// Data-less enumerations, written as lower-camel-case texts:
//
//   template <> struct codec::EnumNames<models::TuiMode> {
//     static constexpr std::string_view name = "TuiMode";
//     static constexpr std::array<std::string_view, 3> texts{"canonical", "inline", "fullscreen"};
//   };
//
// The enumerators must be 0, 1, 2... in the order of the texts. Reading takes
// one of the texts exactly (case matters), or an object whose single key is one
// of them with the value null.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "shared/codec/traits.hpp"

namespace codec {

template <class E>
struct EnumNames;

template <class E, class = void>
struct has_enum_names : std::false_type {};
template <class E>
struct has_enum_names<E, std::void_t<decltype(EnumNames<E>::texts)>> : std::true_type {};

// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a` or `b`").
bool unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                     std::string& error);

// Index of text among texts, or -1.
int find_text(std::span<const std::string_view> texts, std::string_view text);

template <class E>
std::string_view enum_text(E value) {
  return EnumNames<E>::texts[static_cast<std::size_t>(value)];
}

template <class E>
struct Traits<E, std::enable_if_t<std::is_enum_v<E> && has_enum_names<E>::value>> {
  static void write(Sink& sink, E value) { sink.string(enum_text(value)); }
  static bool read(const Value& v, E& out, std::string& error) {
    const std::string* text = nullptr;
    if (v.kind() == Value::Kind::string) {
      text = &v.string();
    } else if (v.kind() == Value::Kind::object && v.members().size() == 1 &&
               v.members()[0].value.is_null()) {
      text = &v.members()[0].key;
    } else {
      return invalid_type(v, expecting(), error);
    }
    int index = find_text(EnumNames<E>::texts, *text);
    if (index < 0) return unknown_variant(*text, EnumNames<E>::texts, error);
    out = static_cast<E>(index);
    return true;
  }
  static std::string expecting() { return "enum " + std::string(EnumNames<E>::name); }
};

}  // namespace codec
