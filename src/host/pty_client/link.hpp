// The link thread: one OS thread, "quorvane-pty-link", with a single-threaded
// runtime of its own, is the only reader and writer of one connection to the
// terminal keeper, so the link keeps working whatever the process-wide
// runtime is doing. It connects, says hello, waits for the keeper's welcome,
// then reads frames (handed to the frame handler, on the link thread) and
// writes whatever other threads queue through `Link::send`.
//
// The connection ends when the keeper closes it, on a read or write error,
// or when every copy of the `Link` is gone (the send queue has no sender).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/base/outbound_queue.hpp"
#include "shared/keeper_pipe/connect_error.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace pty_client {

namespace detail {
// The frames waiting for the link thread, already encoded.
using SendQueue = base::OutboundQueue<std::string>;
}  // namespace detail

// What the link thread calls, on the link thread.
struct LinkHandler {
  // Every frame of the running connection (unreadable frames are skipped).
  std::function<void(keeper_protocol::Frame&&)> on_frame;
  // Once, when the running connection has ended.
  std::function<void()> on_end;
};

// The live connection, as the keeper's welcome describes it, with the
// sending end of its queue. Copies share the queue.
class Link {
 public:
  std::string host_exe;
  std::vector<keeper_protocol::SessionInfo> sessions;
  std::optional<std::uint32_t> app_pid;
  std::uint32_t protocol = 0;
  std::uint32_t host_pid = 0;

  // Starts a link thread for `role` and blocks until the keeper welcomed it
  // (the Link) or the attempt failed.
  static std::variant<Link, keeper_pipe::ConnectError> open(keeper_protocol::Role role,
                                                            LinkHandler handler);

  // Queues a frame for the keeper. Never blocks; once the link thread has
  // ended the frame is dropped silently.
  void send(const keeper_protocol::Frame& frame) const;
  // The same for a frame already encoded (a data frame built in one copy).
  void send_encoded(std::string frame) const;
  // Ends the connection after the frames already queued; later frames are
  // dropped.
  void close() const;

  Link(const Link& other);
  Link(Link&& other) noexcept;
  Link& operator=(Link other) noexcept;
  ~Link();

 private:
  Link() = default;
  friend struct LinkThread;
  detail::SendQueue::Producer queue_;
};

// Bounds the wait for the keeper's first answer after the hello; a keeper
// that accepts and then says nothing must not hang the host's start.
inline constexpr std::chrono::seconds welcome_deadline{10};

}  // namespace pty_client
