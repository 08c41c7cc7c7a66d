#include "shared/codec/record.hpp"

#include "shared/codec/enum.hpp"

namespace codec::detail {

std::string struct_expecting(std::string_view name) { return "struct " + std::string(name); }

std::string elements_expecting(std::string_view what, std::size_t count) {
  return std::string(what) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string sequence_expecting(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

bool missing_field(std::string_view key, std::string& error) {
  error = "missing field `" + std::string(key) + "`";
  return false;
}

bool duplicate_field(std::string_view key, std::string& error) {
  error = "duplicate field `" + std::string(key) + "`";
  return false;
}

bool unknown_field(std::string_view key, std::span<const std::string_view> expected,
                   std::string& error) {
  // The same wording as an unknown variant, naming a field.
  unknown_variant(key, expected, error);
  error.replace(0, std::string_view("unknown variant").size(), "unknown field");
  if (expected.empty()) error = "unknown field `" + std::string(key) + "`, there are no fields";
  return false;
}

}  // namespace codec::detail
