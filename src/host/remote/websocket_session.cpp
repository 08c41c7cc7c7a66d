// A remote client's connection: the WebSocket handshake, registration with
// the host, and two loops on the connection's strand: the reader hands every
// message to the host, the writer sends the outbound queue one message at a
// time and answers the close signal. The WebSocket allows one read and one
// write in flight at once, which is exactly this.
#include "host/remote/websocket_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "host/remote/listener.hpp"
#include "host/remote/outbound_frame.hpp"
#include "host/remote/query.hpp"
#include "host/remote/timed_kind.hpp"
#include "host/remote/websocket.hpp"
#include "host/rt/rt.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/clock.hpp"

namespace remote::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

std::int64_t ms_since(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

struct Connection {
  Connection(std::unique_ptr<WebSocket> ws, std::shared_ptr<ClientHost> host,
             Clock::time_point start)
      : ws(std::move(ws)), wake(this->ws->executor()), host(std::move(host)), start(start) {}

  std::unique_ptr<WebSocket> ws;
  // Waits at the end of time; cancelled to wake the writer.
  asio::steady_timer wake;
  ClientChannel channel;
  std::shared_ptr<ClientHost> host;
  Clock::time_point start;
  std::string client_id;
  bool deflate = false;
  bool reader_done = false;
};

asio::awaitable<void> wait_for_wake(std::shared_ptr<Connection> c) {
  c->wake.expires_at(asio::steady_timer::time_point::max());
  error_code ignored;
  co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Hands one message to the host on the blocking pool and waits for it
// there: a request that waits on a lock, a child or the disk holds neither a
// runtime worker nor this connection's writer, and the client's messages
// are still handled one at a time, in order.
asio::awaitable<void> handle(std::shared_ptr<Connection> c, std::string message) {
  auto host = c->host;
  auto id = c->client_id;
  // The task is made in a statement of its own: a lambda built inside a
  // co_await expression has its captures destroyed twice by this compiler.
  auto work = rt::spawn_blocking(
      [host, id, message = std::move(message)] { host->handle_client_raw(id, message); });
  co_await std::move(work).join();
}

asio::awaitable<void> read_loop(std::shared_ptr<Connection> c) {
  try {
    for (;;) {
      auto read = co_await c->ws->read();
      // A Close, the end of the stream, a reset, an oversized or malformed
      // message: each simply ends the connection.
      if (!read) break;
      std::string message = std::move(read->bytes);
      if (read->text) {
        if (auto kind = timed_kind(message, {"auth", "session.attach"})) {
          debug::log("remote", debug::format("recv client={} kind={} since_open_ms={}",
                                             c->client_id, *kind, ms_since(c->start)));
        }
      } else if (!codec::utf8::is_valid(message)) {
        continue;
      }
      co_await handle(c, std::move(message));
    }
  } catch (const std::exception& failure) {
    debug::log("remote", debug::format("client={} ended: {}", c->client_id, failure.what()));
  }
  c->reader_done = true;
  c->wake.cancel();
}

// Sends one text; false when the connection failed.
asio::awaitable<bool> send(std::shared_ptr<Connection> c, std::string text) {
  const auto kind = timed_kind(text, {"auth.accepted", "auth.rejected", "session.buffer"});
  const Clock::time_point began = kind ? Clock::now() : Clock::time_point();
  OutboundFrame frame = outbound_frame(text, c->deflate);
  const std::size_t wire = frame.payload.size();
  if (!co_await c->ws->write(frame.binary, std::move(frame.payload))) co_return false;
  if (kind) {
    debug::log(
        "remote",
        debug::format("sent client={} kind={} bytes={} wire={} write_ms={} since_open_ms={}",
                      c->client_id, *kind, text.size(), wire, ms_since(began), ms_since(c->start)));
  }
  co_return true;
}

// The outbound side, until the close signal, a failed write, an overflowing
// queue or the reader's end; then waits for the reader.
asio::awaitable<void> write_loop(std::shared_ptr<Connection> c) {
  bool sending = true;
  while (sending && !c->reader_done) {
    ClientChannel::Next next = c->channel.next();
    switch (next.kind) {
      case ClientChannel::Next::Kind::nothing:
        co_await wait_for_wake(c);
        break;
      case ClientChannel::Next::Kind::text:
        sending = co_await send(c, std::move(next.text));
        break;
      case ClientChannel::Next::Kind::close: {
        for (std::string& text : c->channel.take_all()) {
          if (!co_await send(c, std::move(text))) break;
        }
        co_await c->ws->close();
        sending = false;
        break;
      }
      case ClientChannel::Next::Kind::overflow:
        sending = false;
        break;
    }
  }
  if (c->channel.overflowed()) {
    debug::log("remote", debug::format("client={} fell more than {} bytes behind; closing",
                                       c->client_id, ClientChannel::queued_bytes_limit));
  }
  if (!c->reader_done) c->ws->cut();
  while (!c->reader_done) co_await wait_for_wake(c);
}

}  // namespace

std::string new_client_id() {
  return "direct-" + store::new_uuid_v4();
}

asio::awaitable<void> serve_websocket(tcp::socket socket, gate::GateIdentity identity,
                                      Clock::time_point start, std::shared_ptr<ClientHost> host) {
  auto ws = co_await WebSocket::accept(std::move(socket), Clock::now() + phase_deadline);
  if (!ws) co_return;
  auto c = std::make_shared<Connection>(std::move(ws), std::move(host), start);

  c->client_id = new_client_id();
  if (debug::sync_debug()) {
    debug::log("remote", debug::format("open client={} key={} via={} handshake_ms={}", c->client_id,
                                       identity.key, identity.via, ms_since(start)));
  }
  const std::optional<std::string>& query = c->ws->query();
  c->deflate = query && wants_deflate(*query);
  auto strand = co_await asio::this_coro::executor;
  std::weak_ptr<Connection> weak = c;
  c->channel.set_wake([strand, weak] {
    asio::post(strand, [weak] {
      auto connection = weak.lock();
      if (!connection) return;
      // A client that stopped reading holds the write in flight for as long
      // as it likes; once its queue has overflowed the socket closes, which
      // ends that write, so the connection goes now and not whenever the
      // client reads again.
      if (connection->channel.overflowed()) connection->ws->cut();
      connection->wake.cancel();
    });
  });
  c->host->add_direct_client(c->client_id, identity, c->channel.sink(), c->channel.close_signal());
  if (query) {
    if (auto sign_in = url_sign_in(*query)) {
      auto host = c->host;
      auto work = rt::spawn_blocking([host, id = c->client_id, text = std::move(*sign_in)] {
        host->handle_url_sign_in(id, text);
      });
      co_await std::move(work).join();
    }
  }

  asio::co_spawn(strand, read_loop(c), asio::detached);
  co_await write_loop(c);

  if (debug::sync_debug()) {
    debug::log("remote",
               debug::format("closed client={} after_ms={}", c->client_id, ms_since(c->start)));
  }
  c->channel.close();
  c->host->remove_client(c->client_id);
}

}  // namespace remote::detail
