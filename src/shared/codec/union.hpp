// Unions tagged inside their own object by one key ("type", "t", "kind",
// "op"...), as std::variant of records:
//
//   template <> struct codec::UnionDescribe<ClientMessage> {
//     static constexpr std::string_view name = "ClientMessage";
//     static constexpr std::string_view tag = "type";
//     static constexpr std::array<codec::Alternative, 53> alternatives{{
//         {"pair", "Pair"}, {"auth", "Auth"}, ...}};
//   };
//
// Alternative i names the variant's i-th type, which is a record (a record
// with no fields for a kind without data). Written as the tag first, then the
// record's keys. Read from an object (the tag may stand anywhere; a second
// tag is a duplicate) or from an array whose first element is the tag text and
// whose other elements are the record's array form.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace codec {

struct Alternative {
  std::string_view text;     // on the wire
  std::string_view variant;  // in reading errors
};

template <class V>
struct UnionDescribe;

// The index of T among the alternatives of the variant V, or V's size when T
// is none of them.
template <class V, class T>
struct alternative_index;
template <class T, class... K>
struct alternative_index<std::variant<K...>, T> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, K>...};
    std::size_t i = 0;
    while (i < sizeof...(K) && !same[i]) ++i;
    return i;
  }();
};
template <class V, class T>
inline constexpr std::size_t alternative_index_v = alternative_index<V, T>::value;

// T is one of the alternatives of the variant V.
template <class T, class V>
concept alternative_of = alternative_index_v<V, T> < std::variant_size_v<V>;

template <class V, class = void>
struct is_union : std::false_type {};
template <class V>
struct is_union<V, std::void_t<decltype(UnionDescribe<V>::alternatives)>> : std::true_type {};

namespace detail {

template <class V>
std::array<std::string_view, UnionDescribe<V>::alternatives.size()> union_texts() {
  std::array<std::string_view, UnionDescribe<V>::alternatives.size()> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = UnionDescribe<V>::alternatives[i].text;
  return texts;
}

// Reads the tag value: a text naming one alternative.
template <class V>
bool read_tag(const Value& v, int& index, std::string& error) {
  if (v.kind() != Value::Kind::string) return invalid_type(v, "variant identifier", error);
  static const auto texts = union_texts<V>();
  index = find_text(texts, v.string());
  if (index < 0) return unknown_variant(v.string(), texts, error);
  return true;
}

// "struct variant <Union>::<Variant>", as reading errors name an alternative.
std::string variant_expecting(std::string_view union_name, std::string_view variant);

template <class V, std::size_t I>
bool read_alternative(const Value& whole, V& out, std::string& error, bool array_form) {
  using Alt = std::variant_alternative_t<I, V>;
  Alt alt{};
  bool ok = false;
  if (!array_form) {
    ok = read_members(whole.members(), alt, error, UnionDescribe<V>::tag);
  } else {
    std::string what =
        variant_expecting(UnionDescribe<V>::name, UnionDescribe<V>::alternatives[I].variant);
    // An alternative with flattened members reads from an object only.
    if constexpr (has_array_form<Alt>()) {
      ok = read_elements(std::span<const Value>(whole.items()).subspan(1), alt, error, what);
    } else {
      ok = invalid_type(whole, what, error);
    }
  }
  if (ok) out.template emplace<I>(std::move(alt));
  return ok;
}

template <class V, std::size_t I>
void write_alternative(Sink& sink, const V& value) {
  write_fields(sink, *std::get_if<I>(&value));
}

// One reader and one writer per alternative, indexed by the variant's index,
// instead of a recursive or visited dispatch the compiler has to unfold.
template <class V>
struct UnionTables {
  using Read = bool (*)(const Value&, V&, std::string&, bool);
  using Write = void (*)(Sink&, const V&);
  template <std::size_t... I>
  static constexpr std::array<Read, sizeof...(I)> reads(std::index_sequence<I...>) {
    return {&read_alternative<V, I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<Write, sizeof...(I)> writes(std::index_sequence<I...>) {
    return {&write_alternative<V, I>...};
  }
  static constexpr auto read = reads(std::make_index_sequence<std::variant_size_v<V>>{});
  static constexpr auto write = writes(std::make_index_sequence<std::variant_size_v<V>>{});
};

}  // namespace detail

// Reads alternative `index` of V from `whole` (an object, or an array whose
// first element is the tag). By default every alternative's reader is compiled
// wherever V is read; a union with many kinds may specialize this with a
// declaration only and define it in a source of its own, from tables of
// alternative_readers that other sources compile.
template <class V>
struct UnionReader {
  static bool read(std::size_t index, const Value& whole, V& out, std::string& error,
                   bool array_form) {
    return detail::UnionTables<V>::read[index](whole, out, error, array_form);
  }
};

// The reader of one alternative of V, with its index among V's alternatives.
template <class V>
struct IndexedReader {
  std::size_t index;
  bool (*read)(const Value& whole, V& out, std::string& error, bool array_form);
};

// The readers of the alternatives K... of V: a source that defines such a
// table with external linkage compiles exactly those readers.
template <class V, class... K>
requires(alternative_of<K, V>&&...) constexpr std::array<IndexedReader<V>,
                                                         sizeof...(K)> alternative_readers() {
  return {IndexedReader<V>{alternative_index_v<V, K>,
                           &detail::read_alternative<V, alternative_index_v<V, K>>}...};
}

template <class V>
struct Traits<V, std::enable_if_t<is_union<V>::value>> {
  static void write(Sink& sink, const V& value) {
    sink.begin_object();
    sink.key(UnionDescribe<V>::tag);
    sink.string(UnionDescribe<V>::alternatives[value.index()].text);
    detail::UnionTables<V>::write[value.index()](sink, value);
    sink.end_object();
  }

  static bool read(const Value& v, V& out, std::string& error) {
    int index = -1;
    if (v.kind() == Value::Kind::object) {
      for (const Member& member : v.members()) {
        if (member.key != UnionDescribe<V>::tag) continue;
        if (index >= 0) return detail::duplicate_field(UnionDescribe<V>::tag, error);
        if (!detail::read_tag<V>(member.value, index, error)) return false;
      }
      if (index < 0) return detail::missing_field(UnionDescribe<V>::tag, error);
      return UnionReader<V>::read(static_cast<std::size_t>(index), v, out, error, false);
    }
    if (v.kind() == Value::Kind::array) {
      if (v.items().empty()) return detail::missing_field(UnionDescribe<V>::tag, error);
      if (!detail::read_tag<V>(v.items()[0], index, error)) return false;
      return UnionReader<V>::read(static_cast<std::size_t>(index), v, out, error, true);
    }
    return invalid_type(v, expecting(), error);
  }

  static std::string expecting() {
    return "internally tagged enum " + std::string(UnionDescribe<V>::name);
  }
};

// Writes one alternative exactly as Traits<V> writes a V holding it, without
// building the V (whose constructors weigh every alternative).
template <class V, class Alt>
requires alternative_of<Alt, V>
void write_alternative(Sink& sink, const Alt& alt) {
  sink.begin_object();
  sink.key(UnionDescribe<V>::tag);
  sink.string(UnionDescribe<V>::alternatives[alternative_index_v<V, Alt>].text);
  write_fields(sink, alt);
  sink.end_object();
}

// The wire text of the alternative a union value holds.
template <class V>
std::string_view union_text(const V& value) {
  return UnionDescribe<V>::alternatives[value.index()].text;
}

}  // namespace codec
