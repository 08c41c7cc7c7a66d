// One link thread's work, shared by its two halves: the opening on the
// blocking stream (link.cpp) and the running loop on the thread's own
// context (link_loop.cpp).
#pragma once

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "host/pty_client/link.hpp"
#include "platform/posix/fd.hpp"
#include "shared/keeper_pipe/connect_error.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace pty_client {

// One link thread's work: the hand-shake on the blocking stream, then the
// running loop on the context.
struct LinkThread {
  keeper_protocol::Role role;
  LinkHandler handler;
  std::promise<std::variant<Link, keeper_pipe::ConnectError>> opened;

  keeper_protocol::FrameReader reader;
  std::deque<keeper_protocol::Frame> early;  // frames read in the same bytes as the welcome

  void run();
  std::optional<keeper_pipe::ConnectError> shake_hands(int fd, Link& link);
  void run_connected(platform::posix::UniqueFd fd, std::shared_ptr<detail::SendQueue> queue);
};

// Cuts `bytes` into frames, appended to `out`; `failed` is set once the
// reader met bytes that are no frame (its error says why).
void collect_frames(keeper_protocol::FrameReader& reader, std::string_view bytes,
                    std::deque<keeper_protocol::Frame>& out, bool& failed);

}  // namespace pty_client
