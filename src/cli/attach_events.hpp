// The one queue an attach client's threads feed: messages from the host, the
// end of the connection, typed keys and signals, in the order they came.
// Its only consumer is the command's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "shared/base/outbound_queue.hpp"

namespace cli::attach {

namespace tty {

// What a signal asks of an attached session. SIGHUP and the end of
// standard input mean the user's terminal is gone; SIGTERM and SIGINT only
// that the command is to end.
enum class Signal : unsigned char { resize, terminate, hang_up };

}  // namespace tty

namespace conn {

struct Event {
  // One JSON value from the host.
  struct Message {
    nlohmann::json value;
  };
  // Session output the host sent as a frame (a connection whose hello was
  // granted frames): what a "session.output" message carries.
  struct Output {
    std::string session_id;
    std::uint64_t offset = 0;
    std::string bytes;
  };
  // The host's side of the connection ended, or a read failed.
  struct Closed {};
  // Bytes read from standard input.
  struct Keys {
    std::string bytes;
  };
  struct Signaled {
    tty::Signal signal;
  };
  std::variant<Message, Output, Closed, Keys, Signaled> what;
  std::size_t bytes = 0;  // what it counts against the queue's bound
  // The connection a message or an end came from (`Conn::serial`), so that
  // the end of a connection already let go is not taken for the current
  // one's.
  std::uint64_t source = 0;
};

using EventQueue = base::OutboundQueue<Event>;
using EventSender = EventQueue::Producer;

// Session output waits in the connection's reader while the queue holds
// this much: a program that writes faster than the user's terminal shows is
// held back through the host, not buffered here without end. Should the
// terminal stop reading for good, the host lets go of the connection once
// its own bound for the client is passed; the session attaches again from
// what it wrote. Nothing else a host sends comes in floods, so the rest is
// always queued.
//
// Keys typed meanwhile take their turn behind what is queued, so the bound
// is what a Ctrl+C waits for under a flood: a fraction of a second of even
// a slow terminal's drawing, while still a few dozen of the host's batches
// to keep the terminal busy.
inline constexpr std::size_t event_queue_bytes = 256 * 1024;

inline std::shared_ptr<EventQueue> make_event_queue() {
  return std::make_shared<EventQueue>(EventQueue::Bound{
      std::numeric_limits<std::size_t>::max(), [](const Event& event) { return event.bytes; },
      EventQueue::WhenFull::refuse, EventQueue::Counted::until_taken, EventQueue::Wake::always});
}

}  // namespace conn
}  // namespace cli::attach
