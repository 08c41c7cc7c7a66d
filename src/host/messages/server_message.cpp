#include "host/messages/server_message.hpp"

#include <utility>
#include <variant>

#include "host/messages/writing_buffer.hpp"
#include "shared/codec/union_check.hpp"

namespace messages {

static_assert(codec::union_table_matches<ServerMessage>());

// A whole message is written as the kind it holds, by that kind's writer:
// the same text, with each kind's writer compiled once, in its group's source.
template <>
void append_server_message(std::string& out, const ServerMessage& message) {
  std::visit([&out](const auto& kind) { append_server_message(out, kind); }, message);
}

namespace {

// The most room a thread's writing buffer keeps: a frame of a flood from the
// keeper (64 KiB) with its escapes several times over; a full-screen
// program's output grows by about three quarters. A larger text (a replay)
// leaves in the buffer's own memory, and the buffer starts anew: were a
// flood's texts larger than this, each would be a fresh allocation grown
// in steps and given back after its write, page faults and all.
constexpr std::size_t kept_room = 256 * 1024;

}  // namespace

std::string& detail::writing_buffer() {
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

// A text of output may wait in a slow client's queue behind megabytes of
// others: it leaves in a string of exactly its size, not in the buffer's
// room, which was sized for the worst case of its escapes and would hold
// pages that the queue never uses.
std::string detail::take_written(std::string& buffer) {
  if (buffer.capacity() > kept_room) return std::exchange(buffer, std::string());
  return std::string(buffer);
}

template <>
std::string write_server_message(const ServerMessage& message) {
  std::string& buffer = detail::writing_buffer();
  append_server_message(buffer, message);
  return detail::take_written(buffer);
}

}  // namespace messages
