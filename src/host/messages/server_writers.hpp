// The writers of one kind of server message, for the sources that compile
// them: each kind is written in exactly one of them (server_snapshot_kinds.cpp,
// server_session_kinds.cpp, server_reply_kinds.cpp), grouped so that no
// source compiles every record's writer.
#pragma once

#include <string>
#include <tuple>
#include <utility>

#include "host/messages/server_message.hpp"
#include "host/messages/writing_buffer.hpp"

namespace messages {

template <ServerMessageOrKind M>
void append_server_message(std::string& out, const M& message) {
  codec::TextSink sink(out, false);
  codec::write_alternative<ServerMessage>(sink, message);
}

template <ServerMessageOrKind M>
std::string write_server_message(const M& message) {
  std::string& buffer = detail::writing_buffer();
  append_server_message(buffer, message);
  return detail::take_written(buffer);
}

// The writers of the kinds K, in a table that a source defines with external
// linkage so that the compiler must emit them; the senders only call them.
template <class... K>
constexpr auto kind_writers() {
  return std::tuple{std::pair{&write_server_message<K>, &append_server_message<K>}...};
}

}  // namespace messages
