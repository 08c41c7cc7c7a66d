#include "host/messages/client_message.hpp"

#include <utility>

#include "shared/codec/union_check.hpp"

namespace messages {

static_assert(codec::union_table_matches<ClientMessage>());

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
