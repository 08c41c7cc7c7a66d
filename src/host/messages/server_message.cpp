#include "host/messages/server_message.hpp"

#include <utility>

namespace messages {
namespace {

using Table = codec::UnionDescribe<ServerMessage>;

// The table and the variant must list the kinds in one order, or a value
// would go out under another kind's type text.
template <std::size_t... I>
constexpr bool table_matches_variant(std::index_sequence<I...>) {
  return ((codec::Describe<std::variant_alternative_t<I, ServerMessage>>::name ==
           Table::alternatives[I].variant) &&
          ...);
}
static_assert(Table::alternatives.size() == std::variant_size_v<ServerMessage>);
static_assert(
    table_matches_variant(std::make_index_sequence<std::variant_size_v<ServerMessage>>{}));

}  // namespace

void append_server_message(std::string& out, const ServerMessage& message) {
  codec::append_text(out, message);
}

std::string write_server_message(const ServerMessage& message) {
  std::string out;
  append_server_message(out, message);
  return out;
}

}  // namespace messages
