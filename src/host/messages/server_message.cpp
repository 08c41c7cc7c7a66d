#include "host/messages/server_message.hpp"

#include <utility>

#include "shared/codec/union_check.hpp"

namespace messages {

static_assert(codec::union_table_matches<ServerMessage>());

void append_server_message(std::string& out, const ServerMessage& message) {
  codec::append_text(out, message);
}

std::string write_server_message(const ServerMessage& message) {
  std::string out;
  append_server_message(out, message);
  return out;
}

}  // namespace messages
