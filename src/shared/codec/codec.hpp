// The record codec: every JSON record of the program is written and read
// through here, from its one description (record.hpp, enum.hpp, union.hpp).
//
// Writers: compact text (no white space, keys in table order), pretty text
// (two-space indent, no newline at the end) and the value tree (nlohmann::json,
// keys sorted by byte order). Readers: from text, from a parsed Value, or from
// a value tree; errors are texts such as "missing field `id`".
//
// Callers of to_tree/from_tree include <nlohmann/json.hpp> themselves.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"
#include "shared/codec/sink.hpp"
#include "shared/codec/traits.hpp"
#include "shared/codec/union.hpp"
#include "shared/codec/value.hpp"

namespace codec {

template <class T>
void append_text(std::string& out, const T& value) {
  TextSink sink(out, false);
  Traits<T>::write(sink, value);
}

template <class T>
std::string to_text(const T& value) {
  std::string out;
  append_text(out, value);
  return out;
}

template <class T>
std::string to_pretty(const T& value) {
  std::string out;
  TextSink sink(out, true);
  Traits<T>::write(sink, value);
  return out;
}

template <class T, class Json = nlohmann::json>
Json to_tree(const T& value) {
  TreeSink sink;
  Traits<T>::write(sink, value);
  Json tree;
  sink.take(tree);
  return tree;
}

// Writes a record's keys into an existing tree object (flattening); a key
// already there takes the new value.
template <class R>
void write_fields_into(nlohmann::json& object, const R& record) {
  TreeSink sink(object);
  write_fields(sink, record);
}

template <class T>
base::Result<T> from_value(const Value& value) {
  T out{};
  std::string error;
  if (!Traits<T>::read(value, out, error)) return base::fail(std::move(error));
  return out;
}

template <class T>
base::Result<T> from_text(std::string_view text, ParseOptions options = {}) {
  auto parsed = parse(text, options);
  if (!parsed) return std::move(parsed).take_error();
  return from_value<T>(*parsed);
}

template <class T>
base::Result<T> from_tree(const nlohmann::json& tree) {
  return from_value<T>(value_from_tree(tree));
}

}  // namespace codec
