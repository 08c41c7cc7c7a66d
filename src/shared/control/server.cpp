#include "shared/control/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shared/base/outbound_queue.hpp"
#include "shared/control/line_reader.hpp"
#include "shared/control/unix.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/ipc/duplex.hpp"

namespace control {

namespace asio = boost::asio;
using boost::system::error_code;

// One request's events and, once the operation ends, its outcome. Filled
// from any thread; drained by the connection on the control thread.
struct EventQueue {
  using Lines = base::OutboundQueue<std::string>;

  // Sixteen of the longest lines a client takes (`max_line`): a client that
  // reads keeps this near empty, one that stopped while an operation streams
  // must not grow the host without end. Past it an event is dropped and
  // `emit` says so; the answer still comes. Every line wakes the
  // connection (the wake posts to the control thread).
  Lines lines{Lines::Bound{16 * max_line, [](const std::string& line) { return line.size(); },
                           Lines::WhenFull::refuse, Lines::Counted::until_taken,
                           Lines::Wake::always}};
  // Written once by the operation before `lines` finishes; read by the
  // connection only after it saw the finish (the queue's lock orders them).
  std::optional<OpOutcome> outcome;

  void finish(OpOutcome done) {
    outcome = std::move(done);
    lines.finish();
  }

  // The client hung up while the operation ran.
  void hang_up() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(gone_mutex);
      if (gone) return;
      gone = true;
      run.swap(on_gone);
    }
    lines.close();
    for (auto& action : run) action();
  }
  void add_on_gone(std::function<void()> action) {
    {
      std::lock_guard lock(gone_mutex);
      if (!gone) {
        on_gone.push_back(std::move(action));
        return;
      }
    }
    action();
  }

  std::mutex gone_mutex;
  std::atomic<bool> gone{false};
  std::vector<std::function<void()>> on_gone;
};

EventSink::EventSink(std::uint64_t id, std::shared_ptr<EventQueue> queue)
    : id_(id), queue_(std::move(queue)) {}

bool EventSink::emit(std::string_view event, const nlohmann::json& data) const {
  return queue_->lines.push(encode_event(id_, event, data)) == EventQueue::Lines::Pushed::queued;
}

EventSink EventSink::unconnected(std::uint64_t id) {
  auto queue = std::make_shared<EventQueue>();
  queue->lines.close();
  return EventSink(id, std::move(queue));
}

void EventSink::on_gone(std::function<void()> gone) const {
  queue_->add_on_gone(std::move(gone));
}

namespace {

constexpr auto accept_retry = std::chrono::milliseconds(250);
constexpr auto hang_up_wait = std::chrono::seconds(1);

int duplicate(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

struct Connection {
  Connection(ipc::Duplex socket, std::optional<std::uint32_t> peer_pid)
      : socket(std::move(socket)), peer_pid(peer_pid) {}

  ipc::Duplex socket;
  std::optional<std::uint32_t> peer_pid;
  LineReader reader;
  std::string inbox;  // bytes read but not yet given to the reader
};

struct Server {
  explicit Server(asio::io_context& io, ipc::unix::Bound bound, std::shared_ptr<OpHandler> handler)
      : bound(std::move(bound)),
        handler(std::move(handler)),
        listener(io, duplicate(this->bound.listener())),
        stop(io, duplicate(this->bound.stop_event())),
        retry(io) {}

  ipc::unix::Bound bound;
  std::shared_ptr<OpHandler> handler;
  asio::posix::stream_descriptor listener;  // readiness of the listening socket
  asio::posix::stream_descriptor stop;      // readable once Bound::stop was called
  asio::steady_timer retry;
  std::set<std::shared_ptr<Connection>> connections;
  bool stopping = false;
};

// One line read: its text with its line feed, or a line that was not UTF-8
// (skipped; it is answered like any other malformed request).
struct ReadLine {
  std::string text;
  bool not_utf8 = false;
};

// The next line; none at the end of the stream, on a read error or a line
// too long.
asio::awaitable<std::optional<ReadLine>> read_line(std::shared_ptr<Connection> c) {
  std::array<char, 16384> chunk;
  for (;;) {
    if (!c->inbox.empty()) c->inbox.erase(0, c->reader.put(c->inbox));
    switch (c->reader.state()) {
      case LineReader::State::line:
        co_return ReadLine{c->reader.take_line()};
      case LineReader::State::not_utf8:
        c->reader.skip_line();
        co_return ReadLine{{}, true};
      case LineReader::State::need_more:
        break;
      default:
        co_return std::nullopt;
    }
    error_code error;
    std::size_t n = co_await c->socket.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      auto last = c->reader.finish();
      if (!last) co_return std::nullopt;
      co_return ReadLine{std::move(*last)};
    }
    if (error) co_return std::nullopt;
    c->inbox.append(chunk.data(), n);
  }
}

asio::awaitable<bool> write(std::shared_ptr<Connection> c, std::string text) {
  error_code error;
  co_await asio::async_write(c->socket, asio::buffer(text),
                             asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

asio::awaitable<void> run_handler(std::shared_ptr<OpHandler> handler, Request request,
                                  std::optional<std::uint32_t> peer_pid,
                                  std::shared_ptr<EventQueue> queue) {
  std::uint64_t id = request.id;
  OpOutcome outcome;
  try {
    outcome = co_await handler->handle(std::move(request), peer_pid, EventSink(id, queue), id);
  } catch (const std::exception& error) {
    outcome = OpOutcome{OpError::make(codes::failed, error.what()), nullptr};
  } catch (...) {
    outcome = OpOutcome{OpError::make(codes::failed, "the operation ended abnormally"), nullptr};
  }
  queue->finish(std::move(outcome));
}

// While an operation runs, watches the connection for its end without
// taking any bytes: a client that hangs up (a command line stopped with
// Ctrl+C) is seen at once, not only when the answer cannot be written. A
// client that sends more is still there; its next request waits in the
// socket, and the watch ends.
asio::awaitable<void> watch_for_hang_up(std::shared_ptr<Connection> c,
                                        std::shared_ptr<EventQueue> queue,
                                        std::shared_ptr<asio::steady_timer> wake,
                                        std::shared_ptr<bool> stop) {
  for (;;) {
    error_code error;
    co_await c->socket.async_wait(asio::socket_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, error));
    if (*stop || error == asio::error::operation_aborted) co_return;
    if (!error) {
      const int fd = c->socket.native_handle();
      char byte;
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) co_return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n == 0) {
        // A client that only shut its sending side (a script piping one
        // request in) still reads the answer; only a socket closed at both
        // ends hangs up.
        pollfd both{fd, 0, 0};
        const bool closed = ::poll(&both, 1, 0) == 1 && (both.revents & (POLLHUP | POLLERR)) != 0;
        if (!closed) co_return;
      }
    }
    // End of stream, or a connection that failed: nobody waits for the answer.
    queue->hang_up();
    wake->cancel();
    co_return;
  }
}

Response answer_of(std::uint64_t id, base::Result<nlohmann::json, OpError> result) {
  if (result) return Response::success(id, std::move(result).value());
  return Response::failure(id, std::move(result).take_error());
}

// Runs one request: its events go out as they come, then the remaining
// events and the answer in one write. Gives the after-answer action, and
// whether the connection can go on.
asio::awaitable<std::pair<bool, AfterAnswer>> run_request(std::shared_ptr<Server> server,
                                                          std::shared_ptr<Connection> c,
                                                          Request request) {
  auto executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<EventQueue>();
  auto timer = std::make_shared<asio::steady_timer>(executor);
  std::weak_ptr<asio::steady_timer> weak_timer = timer;
  queue->lines.set_wake([executor, weak_timer] {
    asio::post(executor, [weak_timer] {
      if (auto t = weak_timer.lock()) t->cancel();
    });
  });
  std::uint64_t id = request.id;
  asio::co_spawn(executor, run_handler(server->handler, std::move(request), c->peer_pid, queue),
                 asio::detached);
  // Bytes already read past this request are a next request: the client is
  // there, so there is nothing to watch for.
  auto stop_watch = std::make_shared<bool>(!c->inbox.empty() ||
                                           c->reader.state() != LineReader::State::need_more);
  if (!*stop_watch) {
    asio::co_spawn(executor, watch_for_hang_up(c, queue, timer, stop_watch), asio::detached);
  }
  struct EndWatch {
    std::shared_ptr<Connection> c;
    std::shared_ptr<bool> stop;
    ~EndWatch() {
      if (*stop) return;
      *stop = true;
      // Ends the pending wait (no write is in flight between writes here).
      error_code ignored;
      c->socket.cancel(ignored);
    }
  } end_watch{c, stop_watch};

  for (;;) {
    // The finish is looked at first: every event emitted before it is then
    // in this batch, and none comes after.
    if (queue->gone) {
      // The operation is abandoned; its answer would find nobody.
      co_return std::pair{false, AfterAnswer()};
    }
    const bool finished = queue->lines.finishing();
    std::vector<std::string> ready = queue->lines.take().items;
    std::optional<OpOutcome> done;
    if (finished) done = std::move(queue->outcome);
    if (done) {
      queue->lines.close();
      std::string last;
      for (auto& line : ready) last += line;
      last += encode_response(answer_of(id, std::move(done->result)));
      bool written = co_await write(c, std::move(last));
      co_return std::pair{written, std::move(done->after_answer)};
    }
    for (auto& line : ready) {
      if (!co_await write(c, std::move(line))) {
        // The operation is abandoned; its answer will find nobody.
        queue->lines.close();
        co_return std::pair{false, AfterAnswer()};
      }
    }
    if (ready.empty()) {
      timer->expires_at(asio::steady_timer::time_point::max());
      error_code ignored;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server,
                                       std::shared_ptr<Connection> c) {
  for (;;) {
    auto line = co_await read_line(c);
    if (!line) break;
    if (line->not_utf8) {
      const std::string reason(LineReader::error_text(LineReader::State::not_utf8));
      const OpError error = OpError::make(codes::malformed_request, "not JSON: " + reason);
      if (!co_await write(c, encode_response(Response::failure(std::nullopt, error)))) break;
      continue;
    }
    const std::string& text = line->text;
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    auto parsed = parse_request(text);
    if (!parsed) {
      const RequestFailure& failure = parsed.error();
      if (!co_await write(c, encode_response(Response::failure(failure.id, failure.error)))) {
        break;
      }
      continue;
    }
    auto [go_on, after] = co_await run_request(server, c, std::move(parsed).value());
    if (after) {
      if (go_on) {
        // Give the client up to a second to hang up before the host goes.
        asio::steady_timer limit(c->socket.get_executor(), hang_up_wait);
        limit.async_wait([c](error_code error) {
          if (!error) c->socket.cancel();
        });
        co_await read_line(c);
        limit.cancel();
      }
      // Tagged like the loop whose answer it follows, so its log lines and an
      // escaping exception name the control thread rather than a bare id.
      std::thread(debug::with_thread_tag("control", std::move(after))).detach();
      break;
    }
    if (!go_on) break;
  }
  error_code ignored;
  c->socket.close(ignored);
  server->connections.erase(c);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server) {
  auto executor = co_await asio::this_coro::executor;
  while (!server->stopping) {
    error_code error;
    co_await server->listener.async_wait(asio::posix::stream_descriptor::wait_read,
                                         asio::redirect_error(asio::use_awaitable, error));
    if (server->stopping) break;
    for (;;) {
      auto next = control::unix::try_accept(server->bound);
      if (!next) {
        debug::log("control", "a client could not connect: " + next.error());
        server->retry.expires_after(accept_retry);
        co_await server->retry.async_wait(asio::redirect_error(asio::use_awaitable, error));
        break;
      }
      if (!next->has_value()) break;
      auto duplex = ipc::adopt(executor, std::move((*next)->stream));
      if (!duplex) {
        debug::log("control", "a client could not connect: " + duplex.error());
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(*duplex), (*next)->peer_pid);
      server->connections.insert(connection);
      asio::co_spawn(executor, serve_connection(server, connection), asio::detached);
    }
  }
}

asio::awaitable<void> stop_watch(std::shared_ptr<Server> server) {
  error_code error;
  co_await server->stop.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
  server->stopping = true;
  server->listener.cancel(error);
  server->retry.cancel();
  for (const auto& connection : server->connections) connection->socket.close(error);
}

}  // namespace

void serve(ipc::unix::Bound bound, std::shared_ptr<OpHandler> handler) {
  debug::log("control",
             "serving pid=" + std::to_string(::getpid()) + " on " + bound.path().native());
  asio::io_context io(1);
  auto server = std::make_shared<Server>(io, std::move(bound), std::move(handler));
  asio::co_spawn(io, accept_loop(server), asio::detached);
  asio::co_spawn(io, stop_watch(server), asio::detached);
  io.run();
}

}  // namespace control
