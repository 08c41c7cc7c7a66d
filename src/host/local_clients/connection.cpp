// A terminal-socket connection runs two loops on its strand: the reader
// cuts the stream into lines and hands each to the host, the writer sends
// the client's outbound queue one line at a time. The host's handling runs
// on the local clients' pool (a reserve seat's on threads of its own), so a
// request that waits on a lock or a child never holds a runtime worker, nor
// this connection's writer.
#include "host/local_clients/connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "host/local_clients/one_shot.hpp"
#include "host/local_clients/reserve_lane.hpp"
#include "host/rt/local_blocking.hpp"
#include "host/rt/rt.hpp"
#include "shared/control/line_reader.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/clock.hpp"
#include "shared/terminal_socket/output_frame.hpp"

namespace local_clients::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using Socket = asio::local::stream_protocol::socket;

namespace {

// A busy client's reads; an idle one holds no buffer at all (see
// `read_loop`), so thousands of open `attach` clients cost the host little.
constexpr std::size_t read_chunk = 64 * 1024;
// Texts queued behind one another go in one write up to about this much: a
// client that lags behind a flood gets a few large writes rather than a
// write, and its completion, per text. Taken texts no longer count against
// the client's bound, so the batch stays a small part of it.
constexpr std::size_t write_batch_bytes = 256 * 1024;

struct Connection {
  Connection(Socket socket, std::shared_ptr<LocalHost> host, std::string id,
             std::optional<ReserveSeat> reserve)
      : socket(std::move(socket)),
        wake(this->socket.get_executor()),
        life(this->socket.get_executor()),
        host(std::move(host)),
        id(std::move(id)),
        reserve(std::move(reserve)) {}

  Socket socket;
  // Waits at the end of time; cancelled to wake the writer or the end.
  asio::steady_timer wake;
  // A reserve seat's end.
  asio::steady_timer life;
  remote::ClientChannel channel;
  std::shared_ptr<LocalHost> host;
  std::string id;
  std::optional<ReserveSeat> reserve;
  // A reserve seat's client sent a line it may not: its refusal is queued.
  bool refused = false;
  bool reader_done = false;
  bool writer_done = false;
  bool fell_behind = false;
};

asio::awaitable<void> wait_for_wake(std::shared_ptr<Connection> c) {
  c->wake.expires_at(asio::steady_timer::time_point::max());
  error_code ignored;
  co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Runs a blocking call of the connection's on the local clients' pool, or,
// for a reserve seat, on the reserve's own threads: every thread of the pool
// may be waiting on an ordinary connection's line.
template <class F>
rt::JoinHandle<void> off_the_runtime(const Connection& c, F work) {
  if (c.reserve) return on_reserve_lane(std::move(work));
  return rt::spawn_local_blocking(std::move(work));
}

// Hands one line to the host off the runtime and waits for it there.
asio::awaitable<void> handle(std::shared_ptr<Connection> c, std::string line) {
  auto host = c->host;
  auto id = c->id;
  auto work =
      off_the_runtime(*c, [host, id, line = std::move(line)] { host->handle_local_raw(id, line); });
  co_await std::move(work).join();
}

// On a reserve seat, a line that would hold the connection is refused:
// the client reads why, then the connection closes. True when refused.
bool refuse_on_reserve(Connection& c, const std::string& line) {
  if (!c.reserve || one_shot(line)) return false;
  debug::log("local", debug::format("client={} on a reserve seat sent more than a one-shot "
                                    "request; closing",
                                    c.id));
  (void)c.channel.sink().send(c.reserve->refusal);
  (void)c.channel.close_signal().raise();
  c.refused = true;
  return true;
}

// A reserve seat is given back after its life, whatever the client does.
asio::awaitable<void> end_of_life(std::shared_ptr<Connection> c) {
  c->life.expires_after(c->reserve->life);
  error_code error;
  co_await c->life.async_wait(asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  debug::log("local", debug::format("client={} held a reserve seat for {} s; closing", c->id,
                                    c->reserve->life.count()));
  c->socket.shutdown(Socket::shutdown_both, error);
}

asio::awaitable<void> read_loop(std::shared_ptr<Connection> c) {
  control::LineReader reader(max_line);
  std::string buffer;
  for (;;) {
    error_code error;
    // The buffer exists only while bytes flow: wait for the socket to be
    // readable with none, and let it go once a read finds the stream idle.
    if (buffer.empty()) {
      if (c->reserve) c->reserve->seats->idle(c->reserve->seat);
      co_await c->socket.async_wait(Socket::wait_read,
                                    asio::redirect_error(asio::use_awaitable, error));
      if (error || c->writer_done) break;
      // A newcomer took the seat: its refusal is queued already.
      if (c->reserve && !c->reserve->seats->busy(c->reserve->seat)) {
        c->refused = true;
        co_return;
      }
      buffer.resize(read_chunk);
    }
    const std::size_t got = co_await c->socket.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    // The end of the stream, a reset, or the writer shutting the socket.
    if (error || c->writer_done) break;
    std::string_view bytes(buffer.data(), got);
    while (!bytes.empty()) {
      bytes.remove_prefix(reader.put(bytes));
      switch (reader.state()) {
        case control::LineReader::State::need_more:
          break;
        case control::LineReader::State::line: {
          std::string line = reader.take_line();
          line.resize(trimmed_line(line).size());
          if (refuse_on_reserve(*c, line)) co_return;
          co_await handle(c, std::move(line));
          break;
        }
        case control::LineReader::State::not_utf8:
          reader.skip_line();
          break;
        case control::LineReader::State::too_long:
          debug::log("local", debug::format("client={} sent a line longer than {} bytes; closing",
                                            c->id, max_line));
          co_return;
      }
      if (c->writer_done) co_return;
    }
    // A short read drained the socket: the client is idle again.
    if (got < buffer.size()) std::string().swap(buffer);
  }
  // A last line without its line feed still counts.
  if (auto last = reader.finish(); last && !c->writer_done) {
    last->resize(trimmed_line(*last).size());
    if (refuse_on_reserve(*c, *last)) co_return;
    co_await handle(c, std::move(*last));
  }
}

// Sends the texts, each JSON text with its line feed, in one gathered
// write; false when the write failed. An output frame, which the host queues
// only for a client that asked for frames, is whole as it is: its mark, a
// byte no JSON text starts with, tells it apart.
asio::awaitable<bool> send(std::shared_ptr<Connection> c, std::vector<std::string> texts) {
  static const char feed = '\n';
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(2 * texts.size());
  for (const std::string& text : texts) {
    buffers.push_back(asio::buffer(text));
    if (text.empty() || text[0] != terminal_socket::frame_mark) {
      buffers.push_back(asio::buffer(&feed, 1));
    }
  }
  error_code error;
  co_await asio::async_write(c->socket, buffers, asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

// The first text and those queued behind it, up to `write_batch_bytes`. A
// close or an overflow met on the way is met again by the loop's next call.
std::vector<std::string> batch_from(remote::ClientChannel& channel, std::string first) {
  std::vector<std::string> texts;
  std::size_t bytes = first.size();
  texts.push_back(std::move(first));
  while (bytes < write_batch_bytes) {
    remote::ClientChannel::Next next = channel.next();
    if (next.kind != remote::ClientChannel::Next::Kind::text) break;
    bytes += next.text.size();
    texts.push_back(std::move(next.text));
  }
  return texts;
}

// The outbound side, until the close signal, a failed write, an overflowing
// queue or the reader's end.
asio::awaitable<void> write_loop(std::shared_ptr<Connection> c) {
  bool sending = true;
  while (sending && !c->reader_done) {
    remote::ClientChannel::Next next = c->channel.next();
    switch (next.kind) {
      case remote::ClientChannel::Next::Kind::nothing:
        co_await wait_for_wake(c);
        break;
      case remote::ClientChannel::Next::Kind::text:
        sending = co_await send(c, batch_from(c->channel, std::move(next.text)));
        break;
      case remote::ClientChannel::Next::Kind::close: {
        std::deque<std::string> rest = c->channel.take_all();
        (void)co_await send(
            c, {std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end())});
        sending = false;
        break;
      }
      case remote::ClientChannel::Next::Kind::overflow:
        sending = false;
        break;
    }
  }
  // Seen here or by the wake, which ended the write in flight.
  if (c->channel.overflowed()) {
    debug::log("local", debug::format("client={} fell more than {} bytes behind; closing", c->id,
                                      remote::ClientChannel::queued_bytes_limit));
    c->fell_behind = true;
  }
  c->writer_done = true;
  // Ends a read in progress; a line being handled finishes first.
  error_code ignored;
  c->socket.shutdown(Socket::shutdown_both, ignored);
  c->wake.cancel();
}

}  // namespace

std::string new_client_id() {
  return "local-" + store::new_uuid_v4();
}

std::string_view trimmed_line(std::string_view line) {
  while (!line.empty()) {
    const char last = line.back();
    if (last != ' ' && last != '\t' && last != '\n' && last != '\r' && last != '\v' &&
        last != '\f') {
      break;
    }
    line.remove_suffix(1);
  }
  return line;
}

std::optional<std::uint64_t> Inputs::open(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  if (stopped_) return std::nullopt;
  const std::uint64_t token = next_++;
  open_.emplace(token, std::move(stop));
  return token;
}

void Inputs::closed(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  open_.erase(token);
  closed_.notify_all();
}

void Inputs::stop(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::function<void()>> stops;
  std::unique_lock lock(mutex_);
  stopped_ = true;
  for (const auto& [token, stop] : open_) stops.push_back(stop);
  lock.unlock();
  for (const auto& stop : stops) stop();
  lock.lock();
  closed_.wait_until(lock, deadline, [&] { return open_.empty(); });
}

asio::awaitable<void> serve(Socket socket, std::shared_ptr<LocalHost> host,
                            std::shared_ptr<Inputs> inputs, std::shared_ptr<void> seat,
                            std::optional<ReserveSeat> reserve, std::shared_ptr<void> served) {
  auto c = std::make_shared<Connection>(std::move(socket), std::move(host), new_client_id(),
                                        std::move(reserve));
  auto strand = co_await asio::this_coro::executor;
  std::weak_ptr<Connection> weak = c;
  c->channel.set_wake([strand, weak] {
    asio::post(strand, [weak] {
      auto connection = weak.lock();
      if (!connection) return;
      // A client that stopped reading holds the write in flight for as long
      // as it likes; once its queue has overflowed the socket shuts, which
      // ends that write, so the client goes now and not whenever it reads.
      if (connection->channel.overflowed()) {
        error_code ignored;
        connection->socket.shutdown(Socket::shutdown_both, ignored);
      }
      connection->wake.cancel();
    });
  });
  asio::co_spawn(strand, write_loop(c), asio::detached);
  if (c->reserve) {
    asio::co_spawn(strand, end_of_life(c), asio::detached);
    // Letting go only queues: the writer sends the refusal and closes, and
    // the reader, waiting for its peer, wakes at that close.
    auto let_go = [sink = c->channel.sink(), closer = c->channel.close_signal(),
                   text = c->reserve->refusal] {
      (void)sink.send(text);
      (void)closer.raise();
    };
    if (!c->reserve->seats->hold(c->reserve->seat, let_go)) let_go();
  }
  // Shut for reading, the socket still gives what had arrived, then its
  // end; the peer's writes fail from then on, so it knows what was not
  // taken.
  auto input = inputs->open([strand, weak] {
    asio::post(strand, [weak] {
      if (auto connection = weak.lock()) {
        error_code ignored;
        connection->socket.shutdown(Socket::shutdown_receive, ignored);
      }
    });
  });
  try {
    c->host->add_local_client(c->id, c->channel.sink(), c->channel.close_signal());
    if (input) co_await read_loop(c);
  } catch (const std::exception& failure) {
    debug::log("local", debug::format("client={} ended: {}", c->id, failure.what()));
  }
  // A refused client reads its refusal before the writer lets go.
  if (c->refused) {
    while (!c->writer_done) co_await wait_for_wake(c);
  }
  c->reader_done = true;
  c->wake.cancel();
  if (input) inputs->closed(*input);
  while (!c->writer_done) co_await wait_for_wake(c);
  c->channel.close();
  auto host_ = c->host;
  auto id = c->id;
  const Departure why = c->fell_behind ? Departure::fell_behind : Departure::left;
  seat.reset();
  auto removal = off_the_runtime(*c, [host_, id, why] { host_->remove_local_client(id, why); });
  try {
    co_await std::move(removal).join();
  } catch (const std::exception& failure) {
    debug::log("local", debug::format("client={} could not be removed: {}", id, failure.what()));
  }
  c->life.cancel();
  error_code ignored;
  c->socket.close(ignored);
  c.reset();
  served.reset();
}

}  // namespace local_clients::detail
