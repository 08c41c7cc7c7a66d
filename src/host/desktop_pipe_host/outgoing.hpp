// What a connection to the desktop application has waiting to be written:
// whole frames, in the order they were queued, each optionally acknowledged
// once it is on the wire. The queue is the bounded outbound queue every
// other client of the host uses; an application that stops reading (stopped
// in a debugger, say) makes it pass its bound, and the connection is then
// closed rather than holding every session's output in the host. The
// application reconnects and replays by offset, so nothing is lost.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shared/base/outbound_queue.hpp"

namespace desktop_pipe {

struct Outgoing {
  std::string frame;  // one complete encoded frame
  // Called on the writer once the frame was written (or the write failed);
  // none for frames nobody waits on. Never called for a frame the queue
  // dropped: it is destroyed instead.
  std::function<void()> written;
};

using OutgoingQueue = base::OutboundQueue<Outgoing>;

// The bound of every client's outbound queue: room for several large
// replays, while one client never holds more of the host's memory.
inline constexpr std::size_t queued_bytes_limit = 64 * 1024 * 1024;

// Past this many bytes of sessions' output waiting for the application,
// more of it is left out (see PipeLink::emit_data): a page parses a flood far slower
// than the host reads it, and every byte queued ahead of the prompt that
// follows a Ctrl+C is time the user waits for it.
inline constexpr std::size_t behind_bytes_limit = 1024 * 1024;

// A connection's queue with its first producer and its consumer; past
// `limit` bytes the queue closes for good.
inline std::pair<OutgoingQueue::Producer, OutgoingQueue::Consumer> make_outgoing(
    std::size_t limit = queued_bytes_limit) {
  return OutgoingQueue::make(OutgoingQueue::Bound{
      limit, [](const Outgoing& item) { return item.frame.size(); }, OutgoingQueue::WhenFull::close,
      OutgoingQueue::Counted::until_written, OutgoingQueue::Wake::when_parked});
}

}  // namespace desktop_pipe
