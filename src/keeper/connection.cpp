/*
 * Serves one accepted stream with two coroutines on one io_context: a reader that passes frames to
 * the host, and a writer that drains the connection's FrameQueue into the socket. The reader wants
 * a hello first; only then does it open the queue, start the writer and follow either the replace
 * or the application path. Each coroutine holds the Connection alive, so it is destroyed, and its
 * socket closed, after both have ended. The writer ends once the last sender handle is gone or a
 * write fails.
 */
#include "keeper/connection.hpp"

#include <malloc.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "shared/debug/format.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace keeper::server {

namespace {

namespace asio = boost::asio;
namespace control = keeper_protocol::control;
// Errors come back as the first tuple element instead of being thrown, so each await below checks
// or deliberately ignores its own.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Host> host, asio::io_context& io, platform::posix::UniqueFd stream,
             std::optional<std::uint32_t> peer_pid)
      : host_(std::move(host)),
        io_(io),
        socket_(io),
        wake_(io),
        hello_timer_(io),
        peer_pid_(peer_pid) {
    boost::system::error_code ignored;
    socket_.assign(asio::local::stream_protocol(), stream.release(), ignored);
    ++host_->guests.open;
  }

  ~Connection() {
    // An admitted application was already uncounted in run(), so this flag keeps the count from
    // dropping twice.
    if (guest_) --host_->guests.open;
    if (queue_ && queue_->peak_bytes() >= large_queue) {
      // Its frames are freed by now, but into the allocator's free lists.
      ::malloc_trim(0);
      log(
          debug::format("a connection that queued {} bytes closed; its memory went back to the "
                        "system",
                        queue_->peak_bytes()));
    }
  }

  asio::awaitable<void> run();

 private:
  // The next frame (none when unreadable); false at the end of the stream,
  // on a read error or a bad length.
  asio::awaitable<bool> next_frame(std::optional<keeper_protocol::Frame>& frame);
  asio::awaitable<void> write_frames();
  SenderRef open_queue();
  void close_now();
  void start_hello_timer();

  std::shared_ptr<Host> host_;
  asio::io_context& io_;
  asio::local::stream_protocol::socket socket_;
  asio::steady_timer wake_;  // the writer sleeps on it until frames arrive
  asio::steady_timer hello_timer_;
  std::optional<std::uint32_t> peer_pid_;
  bool guest_ = true;  // counted in the host's guests
  std::shared_ptr<FrameQueue> queue_;
  keeper_protocol::FrameReader reader_;
  std::array<char, 65536> buffer_{};
  // The bytes read but not yet given to reader_ are [begin_, end_); the socket is read again only
  // when that range is empty.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// One read may hold several frames, or part of one. If 100 bytes arrive and the reader consumes 60
// to finish a frame, begin_ stays at 60 and the next call starts with the other 40 before touching
// the socket.
asio::awaitable<bool> Connection::next_frame(std::optional<keeper_protocol::Frame>& frame) {
  for (;;) {
    if (begin_ < end_) {
      begin_ += reader_.put(std::string_view(buffer_.data() + begin_, end_ - begin_));
      if (reader_.done()) {
        frame = reader_.take();
        co_return true;
      }
      if (reader_.failed()) co_return false;
      continue;
    }
    auto [error, n] = co_await socket_.async_read_some(asio::buffer(buffer_), use_tuple);
    if (error) co_return false;
    begin_ = 0;
    end_ = n;
  }
}

// Shuts down rather than closes: a pending read or write completes with an error and its coroutine
// leaves by its normal path, while the descriptor lasts until the Connection is destroyed.
void Connection::close_now() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_both, ignored);
  socket_.cancel(ignored);
}

void Connection::start_hello_timer() {
  hello_timer_.expires_after(hello_limit);
  hello_timer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
    if (error) return;  // cancelled: the hello came, or the connection ended
    if (auto self = weak.lock()) self->close_now();
  });
}

// The queue may call back from any thread, so both callbacks post to the io_context before
// touching the timer or socket. They hold the connection weakly because it owns the queue; a
// strong reference would be a cycle that never frees either.
SenderRef Connection::open_queue() {
  std::weak_ptr<Connection> weak = weak_from_this();
  auto on_io = [this_io = &io_, weak](auto action) {
    asio::post(*this_io, [weak, action] {
      if (auto self = weak.lock()) action(*self);
    });
  };
  queue_ = std::make_shared<FrameQueue>(
      FrameQueue::default_limit, [on_io] { on_io([](Connection& c) { c.wake_.cancel(); }); },
      [on_io] { on_io([](Connection& c) { c.close_now(); }); });
  // The writer's own reference lets a refusal still go out after run() has returned and dropped
  // its sender.
  asio::co_spawn(
      io_, [self = shared_from_this()] { return self->write_frames(); }, asio::detached);
  return std::make_shared<FrameQueue::Sender>(queue_);
}

asio::awaitable<void> Connection::write_frames() {
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    FrameQueue::Batch batch = queue_->take();
    if (batch.frames.empty()) {
      if (batch.finished) break;
      if (batch.nap) {
        wake_.expires_after(FrameQueue::nap_length);
      } else {
        wake_.expires_at(asio::steady_timer::time_point::max());
      }
      // The result is ignored because expiry and cancellation mean the same here: look at the
      // queue again.
      co_await wake_.async_wait(use_tuple);
      continue;
    }
    // These buffers only point into batch.frames, which must stay alive and unchanged until the
    // write completes.
    buffers.clear();
    std::size_t bytes = 0;
    for (const std::string& frame : batch.frames) {
      buffers.emplace_back(frame.data(), frame.size());
      bytes += frame.size();
    }
    auto [error, written] = co_await asio::async_write(socket_, buffers, use_tuple);
    // Reported for a failed write too, so the batch's bytes stop counting towards the queue's
    // bound either way.
    queue_->written(bytes);
    if (error) {
      queue_->broken();
      break;
    }
  }
}

asio::awaitable<void> Connection::run() {
  start_hello_timer();
  std::optional<keeper_protocol::Frame> first;
  bool read = co_await next_frame(first);
  hello_timer_.cancel();
  // An unreadable first frame ends the connection, whereas later ones are passed to the host as an
  // empty optional.
  if (!read || !first) co_return;
  const auto* message = std::get_if<keeper_protocol::Control>(&*first);
  const auto* hello = message ? std::get_if<control::Hello>(message) : nullptr;
  if (hello == nullptr) co_return;  // closed without an answer
  const control::Hello introduced = *hello;
  SenderRef sender = open_queue();

  if (introduced.role == keeper_protocol::Role::replace) {
    {
      // The inner scope releases the host's state before the loop below, which suspends and calls
      // back into the host.
      auto state = host_->lock();
      auto welcome = host_->welcome_frame(*state);
      if (!welcome) {
        // The writer ends once the refusal is written, and the connection
        // closes with it.
        Host::refuse(*sender, welcome.error());
        co_return;
      }
      sender->push(std::move(*welcome));
    }
    std::optional<keeper_protocol::Frame> frame;
    while (co_await next_frame(frame)) {
      host_->on_replace_frame(sender, frame, introduced.pid, introduced.exe);
    }
    co_return;
  }

  std::optional<std::uint64_t> number;
  {
    // One lock spans the free-slot test and the admission, so two clients arriving together cannot
    // both find the slot free.
    auto state = host_->lock();
    if (!host_->app_slot_free(*state)) {
      send_control(*sender, control::Busy{});
    } else if (auto welcome = host_->welcome_frame(*state); !welcome) {
      Host::refuse(*sender, welcome.error());
    } else {
      number = host_->admit_app(*state, sender, introduced, peer_pid_, std::move(*welcome));
    }
  }
  // Not admitted: the writer ends once busy (or the refusal) is written,
  // and the connection closes with it.
  if (!number) co_return;
  guest_ = false;
  --host_->guests.open;
  std::optional<keeper_protocol::Frame> frame;
  while (co_await next_frame(frame)) {
    // Tested before each frame is handed over, so one that arrives after a replacement is
    // discarded.
    if (!host_->holds_app(*number)) break;  // replaced: its connection is closing
    host_->on_app_frame(sender, std::move(frame));
  }
  host_->app_gone(*number, introduced.pid);
}

}  // namespace

void serve_connection(std::shared_ptr<Host> host, asio::io_context& io,
                      platform::posix::UniqueFd stream, std::optional<std::uint32_t> peer_pid) {
  auto& guests = host->guests;
  if (guests.open >= max_guests) {
    // Logs once per run of refusals: with 16 guests open the 17th is logged and closed, the 18th
    // closed silently, until an accepted connection resets the flag.
    if (!std::exchange(guests.refusing, true)) {
      log(debug::format("{} connections besides the app are open; closing further ones",
                        guests.open));
    }
    return;  // the stream closes here
  }
  guests.refusing = false;
  auto connection = std::make_shared<Connection>(std::move(host), io, std::move(stream), peer_pid);
  asio::co_spawn(
      io, [connection] { return connection->run(); }, asio::detached);
}

}  // namespace keeper::server
