// The link thread's connection on its own Asio context: the read side turns
// the stream into frames for the handler; the write side sends whatever is
// queued, one write in flight at a time.
#include "host/pty_client/link.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "platform/posix/thread_name.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/keeper_pipe/pipe.hpp"

namespace pty_client {

namespace proto = keeper_protocol;
namespace asio = boost::asio;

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

using OpenResult = std::variant<Link, keeper_pipe::ConnectError>;

// One link thread's work: the hand-shake on the blocking stream, then the
// running loop on the context.
struct LinkThread {
  proto::Role role;
  LinkHandler handler;
  std::promise<OpenResult> opened;

  proto::FrameReader reader;
  std::deque<proto::Frame> early;  // frames read in the same bytes as the welcome

  void run();
  std::optional<keeper_pipe::ConnectError> shake_hands(int fd, Link& link);
  void run_connected(platform::posix::UniqueFd fd, std::shared_ptr<detail::SendQueue> queue);
};

namespace {

void collect(proto::FrameReader& reader, std::string_view bytes, std::deque<proto::Frame>& out,
             bool& failed) {
  while (!bytes.empty() && !failed) {
    bytes.remove_prefix(reader.put(bytes));
    if (reader.failed()) {
      failed = true;
    } else if (reader.done()) {
      if (auto frame = reader.take()) out.push_back(std::move(*frame));
    }
  }
}

}  // namespace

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
    collect(reader, std::string_view(buffer, static_cast<std::size_t>(got)), frames, failed);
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

namespace {

// The running loop: both directions at once on one context.
class Connection {
 public:
  Connection(asio::io_context& context, int fd, std::shared_ptr<detail::SendQueue> queue,
             proto::FrameReader& reader, LinkHandler& handler)
      : socket_(context), queue_(std::move(queue)), reader_(reader), handler_(handler) {
    boost::system::error_code error;
    socket_.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
      ::close(fd);
      stopped_ = true;
    }
  }

  void start(std::deque<proto::Frame> early) {
    for (auto& frame : early) handler_.on_frame(std::move(frame));
    if (stopped_) return;
    read();
    drain();
  }

  void drain() {
    if (stopped_ || writing_) return;
    // The frames are written where they are, in one gathered write: the
    // bytes of an input frame are not copied again on their way out.
    detail::SendQueue::Batch batch = queue_->take();
    if (batch.items.empty()) {
      if (batch.finished) stop();  // every sender is gone, or the keeper stopped reading
      return;
    }
    out_ = std::move(batch.items);
    buffers_.clear();
    std::size_t bytes = 0;
    for (const auto& frame : out_) {
      buffers_.push_back(asio::buffer(frame));
      bytes += frame.size();
    }
    writing_ = true;
    asio::async_write(socket_, buffers_,
                      [this, bytes](boost::system::error_code error, std::size_t) {
                        writing_ = false;
                        queue_->written(bytes);
                        if (error) {
                          stop();
                          return;
                        }
                        drain();
                      });
  }

 private:
  void read() {
    socket_.async_read_some(
        asio::buffer(in_), [this](boost::system::error_code error, std::size_t got) {
          if (error) {
            stop();  // the end of the stream, or a failed read: the connection is over
            return;
          }
          std::deque<proto::Frame> frames;
          bool failed = false;
          collect(reader_, std::string_view(in_.data(), got), frames, failed);
          for (auto& frame : frames) handler_.on_frame(std::move(frame));
          if (failed) {
            stop();
            return;
          }
          read();
        });
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
  }

  asio::local::stream_protocol::socket socket_;
  std::shared_ptr<detail::SendQueue> queue_;
  proto::FrameReader& reader_;
  LinkHandler& handler_;
  std::array<char, 64 * 1024> in_{};
  std::vector<std::string> out_;
  std::vector<asio::const_buffer> buffers_;
  bool writing_ = false;
  bool stopped_ = false;
};

}  // namespace

void LinkThread::run_connected(platform::posix::UniqueFd fd,
                               std::shared_ptr<detail::SendQueue> queue) {
  asio::io_context context(1);
  {
    Connection connection(context, fd.release(), queue, reader, handler);
    queue->set_wake(
        [&context, &connection] { asio::post(context, [&connection] { connection.drain(); }); });
    connection.start(std::move(early));
    context.run();
    // Nothing may reach the context from now on; frames sent later are dropped.
    queue->close();
  }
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
