// The keeper's listener and watchdog tasks, and its entry.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keeper/connection.hpp"
#include "keeper/keeper.hpp"
#include "shared/control/unix.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace keeper {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace server {

namespace {

asio::awaitable<void> watchdog(std::shared_ptr<Host> host) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    host->watchdog_tick();
    timer.expires_after(lifecycle::tick);
    co_await timer.async_wait(use_tuple);
  }
}

// Whether the listening socket can still accept: an accept error with a
// sound socket (no descriptors left, no buffers, an aborted connection) is a
// passing condition, and ending the keeper for it would end every shell.
bool still_listening(int listener) {
  int accepting = 0;
  socklen_t size = sizeof accepting;
  return ::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 &&
         accepting != 0;
}

}  // namespace

namespace unix {

asio::awaitable<void> listen(std::shared_ptr<Host> host) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(executor.context());
  auto outcome = ::control::unix::bind(endpoint);
  if (std::holds_alternative<ipc::unix::Held>(outcome)) {
    log(debug::format("another host owns {}: another process holds the control pipe", endpoint));
    co_return;
  }
  if (const auto* error = std::get_if<base::Error>(&outcome)) {
    log(debug::format("another host owns {}: {}", endpoint, error->message));
    co_return;
  }
  auto& bound = std::get<ipc::unix::Bound>(outcome);
  log(debug::format("listening pid={} on {}", host->pid(), endpoint));
  asio::co_spawn(io, watchdog(host), asio::detached);

  // Waits on a duplicate, so the Bound keeps sole ownership of its socket.
  asio::posix::stream_descriptor readable(io, ::fcntl(bound.listener(), F_DUPFD_CLOEXEC, 3));
  asio::steady_timer pause(io);
  for (;;) {
    auto [waited] =
        co_await readable.async_wait(asio::posix::descriptor_base::wait_read, use_tuple);
    if (waited) {
      log(debug::format("could not accept a connection: {}", waited.message()));
      co_return;
    }
    for (;;) {
      auto next = ::control::unix::try_accept(bound);
      if (!next) {
        log(debug::format("could not accept a connection: {}", next.error()));
        if (!still_listening(bound.listener())) co_return;
        pause.expires_after(std::chrono::milliseconds(250));
        co_await pause.async_wait(use_tuple);
        break;
      }
      if (!*next) break;
      serve_connection(host, io, std::move((*next)->stream), (*next)->peer_pid);
    }
  }
}

}  // namespace unix
}  // namespace server

namespace {

// Whatever started the keeper (the host's spawn, systemd-run in between, a
// shell by hand) may have left signals blocked or ignored, which exec keeps:
// the keeper begins with none of either that it did not ask for. Handlers
// are left alone (exec already reset the starter's; a sanitizer's stay).
void clean_signals() {
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      ::signal(sig, SIG_DFL);
    }
  }
}

}  // namespace

void run_terminal_keeper() {
  debug::set_thread_tag("terminal-keeper");
  clean_signals();
  // Writes to a client that left fail with EPIPE instead of ending the keeper.
  ::signal(SIGPIPE, SIG_IGN);
  asio::io_context io(1);
  auto host = std::make_shared<server::Host>();
  asio::co_spawn(io, server::unix::listen(host), [&io](std::exception_ptr) { io.stop(); });
  io.run();
}

}  // namespace keeper
