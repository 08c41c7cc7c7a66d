/*
 * Builds error names: ClientMessage and Pair give "struct variant ClientMessage::Pair".
 */
#include "shared/codec/union.hpp"

namespace codec::detail {

std::string variant_expecting(std::string_view union_name, std::string_view variant) {
  return "struct variant " + std::string(union_name) + "::" + std::string(variant);
}

}  // namespace codec::detail
