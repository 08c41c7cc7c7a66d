/*
 * Brings up the desktop pipe and hands each accepted peer to a Connection. start opens the job
 * lane, fills the Context that all connections share, and spawns serve on the runtime. serve
 * retries the bind until it holds the endpoint, then waits for the listener to become readable and
 * accepts until nobody is waiting. Each connection runs on its own strand, so a slow one does not
 * hold up the accept loop.
 */
#include "host/desktop_pipe_host/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "host/rt/rt.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/ipc/unix.hpp"

namespace desktop_pipe {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::string_view server_category = "desktop-pipe";
constexpr auto accept_pause = std::chrono::milliseconds(250);

// Suspends only the calling coroutine; the runtime thread stays free for other work.
asio::awaitable<void> pause(std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(period);
  error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

std::string endpoint_name() {
  return debug::format("\\\\.\\pipe\\quorvane-ui-{}{}", "user", "");
}

std::chrono::milliseconds bind_pause(unsigned failures) {
  // Counts from zero: 0 gives 250 ms, 3 gives 2 s, and 5 or more gives 8 s. The cap also keeps the
  // shift within range however long the retries go on.
  return std::chrono::milliseconds(250) * (1u << std::min(failures, 5u));
}

asio::awaitable<void> serve(std::shared_ptr<const Context> context) {
  const std::string name = endpoint_name();
  std::optional<ipc::unix::Bound> bound;
  for (unsigned failures = 0;; ++failures) {
    auto bind = ipc::unix::Listener::bind(name);
    if (bind) {
      bound.emplace(std::move(*bind));
      break;
    }
    debug::log(server_category, debug::format("could not serve {} (attempt {}): {}", name,
                                              failures + 1, bind.error()));
    co_await pause(bind_pause(failures));
  }
  debug::log(server_category, "serving " + name);
  std::uint64_t connections = 0;

  asio::posix::stream_descriptor readable(co_await asio::this_coro::executor);
  {
    error_code error;
    // The descriptor closes what it is given, so it gets a duplicate and the listener in bound
    // keeps its own.
    readable.assign(::dup(bound->listener()), error);
  }
  for (;;) {
    error_code error;
    co_await readable.async_wait(asio::posix::descriptor_base::wait_read,
                                 asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      debug::log(server_category, "accept failed: " + error.message());
      co_await pause(accept_pause);
      continue;
    }
    // One wake-up can stand for several waiting peers, so accept until try_accept returns none.
    for (;;) {
      auto accepted = ipc::unix::Listener::try_accept(*bound);
      if (!accepted) {
        debug::log(server_category, "accept failed: " + accepted.error());
        // A peer that could not be accepted may leave the listener readable; without the pause the
        // loop would spin.
        co_await pause(accept_pause);
        break;
      }
      if (!*accepted) break;
      ipc::unix::Accepted& peer = **accepted;
      if (!peer.credentials) continue;  // dropped without a word
      Connection::Socket socket(asio::make_strand(rt::handle()));
      // peer.stream gives up the descriptor only after assign succeeds, so it has exactly one
      // owner on either path.
      socket.assign(asio::local::stream_protocol(), peer.stream.get(), error);
      if (error) continue;
      (void)peer.stream.release();
      auto connection = std::make_shared<Connection>(
          std::move(socket), context,
          ipc::unix::peer_info(peer.credentials->uid, peer.credentials->pid), ++connections);
      auto strand = connection->executor();
      asio::co_spawn(strand, Connection::run(connection), asio::detached);
    }
  }
}

void start(std::shared_ptr<link::PipeLink> link, std::shared_ptr<desktop_ops::Services> services) {
  auto [ops, ops_consumer] = make_jobs();
  // The lane has its thread before serve is spawned, so jobs from the first connection already
  // have a consumer.
  start_lane("desktop-ops", std::move(ops_consumer));
  auto context = std::make_shared<Context>();
  context->link = std::move(link);
  context->services = std::move(services);
  context->lanes = Lanes{std::move(ops)};
  context->build = build_id::BuildId::current(QUORVANE_VERSION);
  asio::co_spawn(asio::make_strand(rt::handle()), serve(std::move(context)), asio::detached);
}

}  // namespace desktop_pipe
