/*
 * Rebuilds a parsed Value as an nlohmann::json tree by recursion, moving strings and keys out, so
 * the value handed in is spent afterwards.
 */
#include "shared/codec/value_tree.hpp"

namespace codec {

nlohmann::json tree_of(Value&& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return value.boolean();
    case Value::Kind::unsigned_integer:
      return value.as_unsigned();
    case Value::Kind::negative_integer:
      return value.as_negative();
    case Value::Kind::floating:
      return value.as_float();
    case Value::Kind::string:
      return std::move(value.string());
    case Value::Kind::array: {
      // Made an array at once: a default json is null, and an empty list would stay so.
      nlohmann::json array = nlohmann::json::array();
      for (Value& item : value.items()) array.push_back(tree_of(std::move(item)));
      return array;
    }
    case Value::Kind::object: {
      nlohmann::json object = nlohmann::json::object();
      for (Member& member : value.members()) {
        // A repeated key overwrites the earlier one: {"a":1,"a":2} leaves 2.
        object[std::move(member.key)] = tree_of(std::move(member.value));
      }
      return object;
    }
  }
  return nullptr;
}

}  // namespace codec
