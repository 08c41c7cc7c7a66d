// Binding the terminal socket and its accept loop. The listener is the IPC
// layer's (the endpoint's lock decides which host serves); the loop waits
// for it to be readable on the runtime and admits only peers of this user.
#include "host/local_clients/local_clients.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "host/local_clients/connection.hpp"
#include "host/local_clients/reserve_seats.hpp"
#include "host/remote/burst_trim.hpp"
#include "host/rt/rt.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/terminal_socket/endpoint.hpp"

namespace local_clients {

namespace asio = boost::asio;
using boost::system::error_code;
using Socket = asio::local::stream_protocol::socket;

namespace {

// After a failed accept (out of descriptors, most likely) the loop waits a
// little rather than spin on the same failure.
constexpr auto accept_retry = std::chrono::milliseconds(100);

}  // namespace

struct Server::State {
  State(ipc::unix::Bound bound, asio::strand<asio::any_io_executor> strand)
      : bound(std::move(bound)), strand(strand), readable(strand) {}

  // Dropped by the accept loop as it ends, which frees the endpoint.
  std::optional<ipc::unix::Bound> bound;
  asio::strand<asio::any_io_executor> strand;
  // A duplicate of the listener, only to wait for it to be readable.
  asio::posix::stream_descriptor readable;
  bool stopped = false;  // on the strand
  std::shared_ptr<detail::Inputs> inputs = std::make_shared<detail::Inputs>();
  // Connections served now on ordinary seats, and who holds the reserve.
  std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);
  Limits limits;
  std::shared_ptr<detail::ReserveSeats> reserve;
  remote::BurstTrim bursts;

  // Set once the loop has ended and the endpoint is free.
  std::mutex ended_mutex;
  std::condition_variable ended_cv;
  bool ended = false;
};

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<Server::State> state,
                                  std::shared_ptr<LocalHost> host) {
  asio::steady_timer pause(state->strand);
  while (!state->stopped) {
    error_code error;
    co_await state->readable.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::redirect_error(asio::use_awaitable, error));
    if (state->stopped) break;
    if (error) {
      debug::log("local", debug::format("accept failed: {}", error.message()));
      pause.expires_after(accept_retry);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    // Every connection that is pending now.
    while (!state->stopped) {
      auto accepted = ipc::unix::Listener::try_accept(*state->bound);
      if (!accepted) {
        debug::log("local", debug::format("accept failed: {}", accepted.error()));
        pause.expires_after(accept_retry);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        break;
      }
      if (!*accepted) break;
      ipc::unix::Accepted& peer = **accepted;
      if (!peer.credentials || peer.credentials->uid != static_cast<std::uint32_t>(::geteuid())) {
        continue;  // closed without a word
      }
      const Limits& limits = state->limits;
      const bool reserve = state->open->load() >= limits.connections;
      std::optional<std::uint64_t> reserve_seat;
      if (reserve) reserve_seat = state->reserve->take();
      if (reserve && !reserve_seat) {
        // Told why, without waiting: a fresh socket's buffer takes one line.
        const std::string line = refusal(limits.connections) + "\n";
        (void)::send(peer.stream.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        debug::log("local", debug::format("refused a client: {} connections are open",
                                          limits.connections + limits.reserve));
        continue;
      }
      std::shared_ptr<void> seat;
      std::optional<detail::ReserveSeat> on_reserve;
      if (reserve_seat) {
        seat = std::shared_ptr<void>(
            nullptr, [seats = state->reserve, at = *reserve_seat](void*) { seats->give_back(at); });
        on_reserve = detail::ReserveSeat{refusal(limits.connections), limits.reserve_life,
                                         state->reserve, *reserve_seat};
      } else {
        state->open->fetch_add(1);
        seat =
            std::shared_ptr<void>(nullptr, [count = state->open](void*) { count->fetch_sub(1); });
      }
      Socket socket(asio::make_strand(rt::handle()));
      socket.assign(asio::local::stream_protocol(), peer.stream.get(), error);
      if (error) continue;
      (void)peer.stream.release();
      auto strand = socket.get_executor();
      asio::co_spawn(strand,
                     detail::serve(std::move(socket), host, state->inputs, std::move(seat),
                                   std::move(on_reserve), state->bursts.open()),
                     asio::detached);
    }
  }
  state->bound.reset();
  std::lock_guard lock(state->ended_mutex);
  state->ended = true;
  state->ended_cv.notify_all();
}

}  // namespace

Server::~Server() {
  stop();
}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

namespace {

void stop_accepting(const std::shared_ptr<Server::State>& state) {
  // On the strand: the loop sees the flag when its wait is cancelled, and
  // frees the endpoint as it ends; the next host may bind it at once.
  asio::post(state->strand, [state] {
    state->stopped = true;
    error_code ignored;
    state->readable.close(ignored);
  });
  std::unique_lock lock(state->ended_mutex);
  state->ended_cv.wait(lock, [&] { return state->ended; });
}

}  // namespace

void Server::stop() {
  auto state = std::exchange(state_, nullptr);
  if (state) stop_accepting(state);
}

std::function<void()> Server::input_stopper() const {
  if (!state_) return [] {};
  return [state = state_] {
    stop_accepting(state);
    state->inputs->stop(std::chrono::steady_clock::now() + input_stop_limit);
  };
}

Server start(std::shared_ptr<LocalHost> host, Limits limits) {
  auto outcome = ipc::unix::bind_locked(terminal_socket::endpoint);
  if (auto* error = std::get_if<base::Error>(&outcome)) {
    debug::log("local", debug::format("could not serve the terminal socket: {}", error->message));
    return {};
  }
  if (std::holds_alternative<ipc::unix::Held>(outcome)) {
    debug::log("local", "another host serves the terminal socket");
    return {};
  }
  auto& bound = std::get<ipc::unix::Bound>(outcome);
  const int listener = ::dup(bound.listener());
  if (listener < 0) {
    debug::log("local", "could not serve the terminal socket: no descriptor for its listener");
    return {};
  }
  auto state = std::make_shared<Server::State>(std::move(bound), asio::make_strand(rt::handle()));
  state->limits = limits;
  state->reserve = std::make_shared<detail::ReserveSeats>(limits.reserve, limits.reserve_grace);
  error_code error;
  state->readable.assign(listener, error);
  if (error) {
    ::close(listener);
    debug::log("local", debug::format("could not serve the terminal socket: {}", error.message()));
    return {};
  }
  asio::co_spawn(state->strand, accept_loop(state, std::move(host)), asio::detached);
  return Server(std::move(state));
}

}  // namespace local_clients
