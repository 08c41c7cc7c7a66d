// Which of a page's waiting events a key skips. Input typed into a session
// whose output waits for the page by the megabyte is answered by the program
// after all of it: handed on, the page would parse it before the answer could
// show. Dropping the waiting output of that session but its last event leaves
// the page a gap in the session's offsets, which it meets at once and answers
// as it answers the host's own gaps: it attaches again from what it parsed
// and takes a compacted screen rather than the backlog. Nothing is lost: what
// was dropped is what the attachment brings.
//
// The queue belongs to the window layer and this runs on its thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace client {

// Waiting output of one session, in bytes, from which input skips it: a
// second of the page's parsing is several megabytes, and under one the
// page reaches the answer within a fraction of a second anyway.
inline constexpr std::uint64_t input_skip_bytes = 1u << 20;

// Drops from `queue` the events of `stream` but its last when they hold at
// least `at_least` bytes (`bytes(event)`), keeping the order of the rest;
// answers the bytes dropped. `stream_of(event)` names an event's stream.
template <class Queue, class StreamOf, class BytesOf>
std::uint64_t skip_to_last(Queue& queue, std::string_view stream, std::uint64_t at_least,
                           StreamOf stream_of, BytesOf bytes) {
  std::uint64_t waiting = 0;
  auto last = queue.end();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (stream_of(*it) != stream) continue;
    waiting += bytes(*it);
    last = it;
  }
  if (stream.empty() || last == queue.end() || waiting < at_least) return 0;
  std::uint64_t dropped = 0;
  auto out = queue.begin();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it != last && stream_of(*it) == stream) {
      dropped += bytes(*it);
      continue;
    }
    if (out != it) *out = std::move(*it);
    ++out;
  }
  queue.erase(out, queue.end());
  return dropped;
}

}  // namespace client
