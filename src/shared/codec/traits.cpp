/*
 * Formats the shared reading errors and carries whole JSON values between a parsed Value, an
 * nlohmann tree and the tokens of a Sink. The conversions recurse once per nested array or object,
 * so stack use grows with the depth of the input. Going through a tree sorts the keys and drops
 * repeats, while writing a Value straight to a sink passes on its members as stored.
 */
#include "shared/codec/traits.hpp"

#include <nlohmann/json.hpp>

namespace codec {

// Returns false like the two helpers below, so a reader can set the message and fail in one return
// statement. The previous content of error is replaced.
bool invalid_type(const Value& found, std::string_view expecting, std::string& error) {
  error = "invalid type: " + found.describe() + ", expected " + std::string(expecting);
  return false;
}

bool invalid_value(const Value& found, std::string_view expecting, std::string& error) {
  error = "invalid value: " + found.describe() + ", expected " + std::string(expecting);
  return false;
}

bool invalid_length(std::size_t n, std::string_view expecting, std::string& error) {
  error = "invalid length " + std::to_string(n) + ", expected " + std::string(expecting);
  return false;
}

void Traits<nlohmann::json>::write(Sink& sink, const nlohmann::json& value) {
  sink.tree(value);
}

static nlohmann::json tree_from_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return v.boolean();
    case Value::Kind::unsigned_integer:
      return v.as_unsigned();
    case Value::Kind::negative_integer:
      return v.as_negative();
    case Value::Kind::floating:
      return v.as_float();
    case Value::Kind::string:
      return v.string();
    case Value::Kind::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& item : v.items()) array.push_back(tree_from_value(item));
      return array;
    }
    case Value::Kind::object: {
      nlohmann::json object = nlohmann::json::object();
      // Assigning through operator[] makes a repeated key overwrite the earlier entry: members
      // a=1, a=2 leave a=2.
      for (const auto& member : v.members()) object[member.key] = tree_from_value(member.value);
      return object;
    }
  }
  return nullptr;
}

// Has no failing path, so error stays untouched.
bool Traits<nlohmann::json>::read(const Value& v, nlohmann::json& out, std::string&) {
  out = tree_from_value(v);
  return true;
}

void Traits<Value>::write(Sink& sink, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      sink.null();
      break;
    case Value::Kind::boolean:
      sink.boolean(v.boolean());
      break;
    case Value::Kind::unsigned_integer:
      sink.unsigned_integer(v.as_unsigned());
      break;
    case Value::Kind::negative_integer:
      sink.signed_integer(v.as_negative());
      break;
    case Value::Kind::floating:
      sink.floating(v.as_float());
      break;
    case Value::Kind::string:
      sink.string(v.string());
      break;
    case Value::Kind::array:
      sink.begin_array();
      for (const auto& item : v.items()) write(sink, item);
      sink.end_array();
      break;
    case Value::Kind::object:
      sink.begin_object();
      for (const auto& member : v.members()) {
        // The key must go out before its value, since the sink receives them as separate tokens.
        sink.key(member.key);
        write(sink, member.value);
      }
      sink.end_object();
      break;
  }
}

bool Traits<Value>::read(const Value& v, Value& out, std::string&) {
  out = v;
  return true;
}

Value value_from_tree(const nlohmann::json& tree) {
  switch (tree.type()) {
    case nlohmann::json::value_t::boolean:
      return Value::make_bool(tree.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return Value::make_unsigned(tree.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      std::int64_t i = tree.get<std::int64_t>();
      // A tree can hold a non-negative number as signed, for instance one built from an int.
      // Splitting by sign turns 5 and 0 into unsigned values and leaves only -5 and the like as
      // negative, so the cast never wraps.
      return i >= 0 ? Value::make_unsigned(static_cast<std::uint64_t>(i)) : Value::make_negative(i);
    }
    case nlohmann::json::value_t::number_float:
      return Value::make_float(tree.get<double>());
    case nlohmann::json::value_t::string:
      return Value::make_string(tree.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      items.reserve(tree.size());
      for (const auto& item : tree) items.push_back(value_from_tree(item));
      return Value::make_array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Member> members;
      members.reserve(tree.size());
      for (const auto& [k, v] : tree.items()) members.push_back(Member{k, value_from_tree(v)});
      return Value::make_object(std::move(members));
    }
    // Null ends here, and so do the library's binary and discarded types, which have no case
    // above.
    default:
      return Value();
  }
}

}  // namespace codec
