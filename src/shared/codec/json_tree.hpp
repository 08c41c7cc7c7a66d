// A JSON value kept whole by a record that never looks into it (a window's
// layout). Its header needs only the tree's forward declaration, so the many
// sources that include such a record do not compile the JSON library; those
// that build or read the tree include <nlohmann/json.hpp> themselves.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "shared/codec/traits.hpp"

namespace codec {

class JsonTree {
 public:
  JsonTree();  // null
  // Implicit: a tree stands wherever a JsonTree is wanted.
  JsonTree(const nlohmann::json& value);
  JsonTree(nlohmann::json&& value);
  JsonTree(const JsonTree& other);
  JsonTree(JsonTree&& other) noexcept;
  JsonTree& operator=(const JsonTree& other);
  JsonTree& operator=(JsonTree&& other) noexcept;
  ~JsonTree();

  // The value; null after it was moved from.
  const nlohmann::json& get() const;
  // The value moved out, for a caller that hands it on; null is left.
  nlohmann::json take() &&;

  // Equal as JSON values are (1 and 1.0 are equal).
  bool operator==(const JsonTree& other) const;

  // The tree a sink has built.
  static JsonTree take(TreeSink& sink);

 private:
  std::unique_ptr<nlohmann::json> value_;  // none stands for null
};

// Written and read exactly as the tree itself.
template <>
struct Traits<JsonTree> {
  static void write(Sink& sink, const JsonTree& value);
  static bool read(const Value& v, JsonTree& out, std::string& error);
  static std::string expecting();
};

// The value tree of a record, enumeration or union (as to_tree gives it),
// for a source that only hands the tree on (a window's payload): the JSON
// library's templates are compiled in one source, not in every such caller.
template <class T>
JsonTree to_json_tree(const T& value) {
  TreeSink sink;
  Traits<T>::write(sink, value);
  return JsonTree::take(sink);
}

}  // namespace codec
