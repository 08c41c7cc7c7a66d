#include "host/messages/server_message.hpp"

#include <utility>
#include <variant>

#include "shared/codec/union_check.hpp"

namespace messages {

static_assert(codec::union_table_matches<ServerMessage>());

// A whole message is written as the kind it holds, by that kind's writer:
// the same text, with each kind's writer compiled once, in its group's source.
template <>
void append_server_message(std::string& out, const ServerMessage& message) {
  std::visit([&out](const auto& kind) { append_server_message(out, kind); }, message);
}

template <>
std::string write_server_message(const ServerMessage& message) {
  std::string out;
  append_server_message(out, message);
  return out;
}

}  // namespace messages
