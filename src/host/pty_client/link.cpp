// The link thread's opening: the connection, the hello and the keeper's
// welcome on the blocking stream, before the running loop takes over
// (link_loop.cpp); and the Link that other threads send through.
#include "host/pty_client/link.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "host/pty_client/link_thread.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/keeper_pipe/pipe.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

namespace {

// 256 MiB, as the keeper bounds its side: four times the largest frame. A
// keeper that stops reading would otherwise grow the host with every
// keystroke and paste; past the bound the link ends, as if the keeper had
// gone. A frame counts until it is written.
detail::SendQueue::Bound send_bound() {
  return {256u << 20, [](const std::string& frame) { return frame.size(); },
          detail::SendQueue::WhenFull::close, detail::SendQueue::Counted::until_written,
          detail::SendQueue::Wake::always};
}

}  // namespace

void collect_frames(proto::FrameReader& reader, std::string_view bytes,
                    std::deque<proto::Frame>& out, bool& failed) {
  while (!bytes.empty() && !failed) {
    bytes.remove_prefix(reader.put(bytes));
    if (reader.failed()) {
      failed = true;
    } else if (reader.done()) {
      if (auto frame = reader.take()) out.push_back(std::move(*frame));
    }
  }
}

std::optional<keeper_pipe::ConnectError> LinkThread::shake_hands(int fd, Link& link) {
  if (!proto::write_all(fd, proto::encode(proto::Control(keeper_pipe::app_hello(role))))) {
    return keeper_pipe::ConnectError::other(std::strerror(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + welcome_deadline;
  std::deque<proto::Frame> frames;
  char buffer[64 * 1024];
  for (;;) {
    while (!frames.empty()) {
      proto::Frame frame = std::move(frames.front());
      frames.pop_front();
      auto* control = std::get_if<proto::Control>(&frame);
      if (control == nullptr) continue;
      if (auto* welcome = std::get_if<proto::control::Welcome>(control)) {
        link.host_exe = std::move(welcome->host_exe);
        link.sessions = std::move(welcome->sessions);
        link.app_pid = welcome->app_pid;
        link.protocol = welcome->protocol;
        link.host_pid = welcome->host_pid;
        early = std::move(frames);
        return std::nullopt;
      }
      if (std::holds_alternative<proto::control::Busy>(*control))
        return keeper_pipe::ConnectError::busy();
      // The keeper refuses a connection it cannot welcome with an answer to
      // no request, which carries the reason.
      if (auto* refused = std::get_if<proto::control::Spawned>(control);
          refused != nullptr && refused->req == 0 && refused->error) {
        return keeper_pipe::ConnectError::other(*refused->error);
      }
      // Anything else before the welcome is ignored.
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return keeper_pipe::ConnectError::other("the terminal keeper did not answer");
    struct pollfd ready {
      fd, POLLIN, 0
    };
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return keeper_pipe::ConnectError::other(std::strerror(errno));
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return keeper_pipe::ConnectError::other(std::strerror(errno));
    }
    if (got == 0) return keeper_pipe::ConnectError::other("the connection closed");
    bool failed = false;
    collect_frames(reader, std::string_view(buffer, static_cast<std::size_t>(got)), frames, failed);
    if (failed) return keeper_pipe::ConnectError::other(reader.error());
  }
}

void LinkThread::run() {
  auto connected = keeper_pipe::connect();
  if (auto* error = std::get_if<keeper_pipe::ConnectError>(&connected)) {
    opened.set_value(std::move(*error));
    return;
  }
  auto fd = std::move(std::get<platform::posix::UniqueFd>(connected));
  Link link;
  if (auto error = shake_hands(fd.get(), link)) {
    opened.set_value(std::move(*error));
    return;
  }
  auto queue = std::make_shared<detail::SendQueue>(send_bound());
  link.queue_ = detail::SendQueue::Producer(queue);
  opened.set_value(std::move(link));
  run_connected(std::move(fd), std::move(queue));
  if (handler.on_end) handler.on_end();
}

std::variant<Link, keeper_pipe::ConnectError> Link::open(proto::Role role, LinkHandler handler) {
  auto work = std::make_shared<LinkThread>();
  work->role = role;
  work->handler = std::move(handler);
  auto result = work->opened.get_future();
  try {
    std::thread(debug::with_thread_tag("quorvane-pty-link", [work] {
      // The system's thread name holds 15 characters: the tag cut short
      // would read "quorvane-pty-li" in `ps -L`.
      platform::posix::name_this_thread("pty-link");
      auto keep = work;
      keep->run();
    })).detach();
  } catch (const std::system_error& error) {
    return keeper_pipe::ConnectError::other(error.what());
  }
  work.reset();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return keeper_pipe::ConnectError::other("the link thread ended");
  }
}

void Link::send(const proto::Frame& frame) const {
  send_encoded(proto::encode(frame));
}

void Link::send_encoded(std::string frame) const {
  queue_.push(std::move(frame));
}

void Link::close() const {
  if (queue_) queue_.queue().finish();
}

Link::Link(const Link& other)
    : host_exe(other.host_exe),
      sessions(other.sessions),
      app_pid(other.app_pid),
      protocol(other.protocol),
      host_pid(other.host_pid),
      queue_(other.queue_) {}

Link::Link(Link&& other) noexcept
    : host_exe(std::move(other.host_exe)),
      sessions(std::move(other.sessions)),
      app_pid(other.app_pid),
      protocol(other.protocol),
      host_pid(other.host_pid),
      queue_(std::move(other.queue_)) {}

Link& Link::operator=(Link other) noexcept {
  std::swap(host_exe, other.host_exe);
  std::swap(sessions, other.sessions);
  std::swap(app_pid, other.app_pid);
  std::swap(protocol, other.protocol);
  std::swap(host_pid, other.host_pid);
  std::swap(queue_, other.queue_);
  return *this;
}

Link::~Link() = default;

}  // namespace pty_client
