/*
 * Keeps one JSON value behind an owning pointer, with an empty pointer standing for null. Copies
 * are deep and moves hand the pointer over, so two trees never share a value. Comparing and
 * writing go through get(), which hides the empty case, and the codec functions pass their work to
 * the traits of the JSON library's own type.
 */
#include "shared/codec/json_tree.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace codec {

JsonTree::JsonTree() = default;
JsonTree::JsonTree(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonTree::JsonTree(nlohmann::json&& value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonTree::JsonTree(const JsonTree& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonTree::JsonTree(JsonTree&& other) noexcept = default;
JsonTree& JsonTree::operator=(const JsonTree& other) {
  // The copy is made in full before the move assignment, so this tree keeps its old value if
  // copying throws.
  if (this != &other) *this = JsonTree(other);
  return *this;
}
JsonTree& JsonTree::operator=(JsonTree&& other) noexcept = default;
JsonTree::~JsonTree() = default;

const nlohmann::json& JsonTree::get() const {
  static const nlohmann::json null_value;
  return value_ ? *value_ : null_value;
}

bool JsonTree::operator==(const JsonTree& other) const {
  return get() == other.get();
}

nlohmann::json JsonTree::take() && {
  if (!value_) return nullptr;
  nlohmann::json value = std::move(*value_);
  value_.reset();
  return value;
}

JsonTree JsonTree::take(TreeSink& sink) {
  nlohmann::json tree;
  sink.take(tree);
  return JsonTree(std::move(tree));
}

void Traits<JsonTree>::write(Sink& sink, const JsonTree& value) {
  Traits<nlohmann::json>::write(sink, value.get());
}

bool Traits<JsonTree>::read(const Value& v, JsonTree& out, std::string& error) {
  nlohmann::json tree;
  if (!Traits<nlohmann::json>::read(v, tree, error)) return false;
  // Assigned only after the whole tree was read, so a failed read leaves `out` as it was.
  out = JsonTree(std::move(tree));
  return true;
}

std::string Traits<JsonTree>::expecting() {
  return Traits<nlohmann::json>::expecting();
}

}  // namespace codec
