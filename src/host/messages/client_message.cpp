#include "host/messages/client_message.hpp"

#include <utility>

namespace messages {
namespace {

using Table = codec::UnionDescribe<ClientMessage>;

// The table and the variant must list the kinds in one order: a text would
// otherwise select the wrong record.
template <std::size_t... I>
constexpr bool table_matches_variant(std::index_sequence<I...>) {
  return ((codec::Describe<std::variant_alternative_t<I, ClientMessage>>::name ==
           Table::alternatives[I].variant) &&
          ...);
}
static_assert(Table::alternatives.size() == std::variant_size_v<ClientMessage>);
static_assert(
    table_matches_variant(std::make_index_sequence<std::variant_size_v<ClientMessage>>{}));

}  // namespace

base::Result<ClientMessage> read_client_message(std::string_view text) {
  return codec::from_text<ClientMessage>(text);
}

std::optional<std::string_view> request_id(const ClientMessage& message) {
  return std::visit(
      [](const auto& kind) -> std::optional<std::string_view> {
        if constexpr (requires { kind.request_id; }) {
          return kind.request_id;
        } else {
          return std::nullopt;
        }
      },
      message);
}

}  // namespace messages
