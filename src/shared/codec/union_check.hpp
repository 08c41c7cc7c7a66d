// A compile-time check of a union's table against its variant.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "shared/codec/union.hpp"

namespace codec {

// Whether the table lists the variant's kinds in the variant's own order:
// otherwise a value would go out under another kind's type text, and a text
// would select the wrong record. Checked once per union, at compile time:
//   static_assert(codec::union_table_matches<ClientMessage>());
template <class V, std::size_t... I>
constexpr bool union_table_matches(std::index_sequence<I...>) {
  return UnionDescribe<V>::alternatives.size() == sizeof...(I) &&
         ((Describe<std::variant_alternative_t<I, V>>::name ==
           UnionDescribe<V>::alternatives[I].variant) &&
          ...);
}

template <class V>
constexpr bool union_table_matches() {
  return union_table_matches<V>(std::make_index_sequence<std::variant_size_v<V>>{});
}

}  // namespace codec
