// Starting remote access, the accept loop, and the first phase of every
// connection: the gate header, then the routing by the head of the request.
#include "host/remote/listener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <string>
#include <utility>

#include "host/files_server/response.hpp"
#include "host/gate/header.hpp"
#include "host/remote/burst_trim.hpp"
#include "host/remote/head_route.hpp"
#include "host/remote/peek.hpp"
#include "host/remote/peer_owner.hpp"
#include "host/remote/seats.hpp"
#include "host/remote/websocket_session.hpp"
#include "host/rt/rt.hpp"

namespace remote {

namespace asio = boost::asio;
using boost::system::error_code;
using detail::Clock;
using detail::Peeked;
using tcp = asio::ip::tcp;

namespace {

// After a failed accept (out of descriptors, most likely) the loop waits a
// little rather than spin on the same failure.
constexpr auto accept_retry = std::chrono::milliseconds(50);

void print_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Connections accepted whose gate header has not been read yet, and plain
// HTTP requests being served. The gate forwards a device's connection
// with its header at once and a phone makes a few requests at a time, so
// anything past these is a flood; each is turned away at once.
detail::Seats header_seats(header_wait_limit);
detail::Seats file_seats(file_request_limit);
// Every connection served, for the memory a burst of them leaves behind.
BurstTrim connection_bursts;

// Whether the user running this host owns the connecting socket; the only
// process meant to connect is the gate, which this host started.
bool opened_by_this_user(const tcp::socket& socket) {
  error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return false;
  const tcp::endpoint local = socket.local_endpoint(error);
  if (error || !peer.address().is_v4() || !local.address().is_v4()) return false;
  const TcpTuple tuple{peer.address().to_v4().to_uint(), peer.port(),
                       local.address().to_v4().to_uint(), local.port()};
  auto reply = socket_owner(tuple);
  if (!reply) {
    // A kernel without the interface: the gate header's secret still
    // guards every connection, as it always did.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      print_line("Quorvane cannot check who connects to its loopback listener: " + reply.error());
    }
    return true;
  }
  return reply->kind == OwnerReply::Kind::owner && reply->uid == ::geteuid();
}

// The whole answer when the request is not served; the connection then
// closes. What was peeked of the head is taken off first, so that the close
// does not reset the connection under the answer.
asio::awaitable<void> answer_and_close(tcp::socket socket, std::size_t peeked,
                                       std::string response) {
  error_code error;
  if (peeked > 0) {
    std::string head(peeked, '\0');
    co_await asio::async_read(socket, asio::buffer(head),
                              asio::redirect_error(asio::use_awaitable, error));
  }
  co_await asio::async_write(socket, asio::buffer(response),
                             asio::redirect_error(asio::use_awaitable, error));
  socket.shutdown(tcp::socket::shutdown_both, error);
}

// The loopback listener on a port the system picks.
std::optional<tcp::acceptor> bind_listener(error_code& error) {
  tcp::acceptor listener(rt::handle());
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  listener.open(endpoint.protocol(), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::nullopt;
  return listener;
}

// Gives the socket, in blocking mode, to the file server on the blocking
// pool, with its seat; the connection's task ends here.
void hand_to_file_server(tcp::socket socket, std::string device_id, detail::Seats::Seat seat,
                         const std::shared_ptr<ClientHost>& host) {
  error_code error;
  platform::posix::UniqueFd fd(socket.release(error));
  if (error || !fd) return;  // the socket closes with its object
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return;
  auto serve = [host, fd = std::move(fd), device_id = std::move(device_id),
                seat = std::move(seat)]() mutable {
    host->serve_files(std::move(fd), std::move(device_id));
  };
  rt::spawn_blocking(std::move(serve));
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ClientHost> host,
                                       detail::Seats::Seat header_seat) {
  const Clock::time_point start = Clock::now();

  // Phase 1: the gate header line, within 5 s of the accept. Every refusal
  // drops the socket silently.
  gate::HeaderScan scan;
  const Peeked header = co_await detail::peek_until(
      &socket, gate::header_line_limit, start + phase_deadline, [&scan](std::string_view bytes) {
        scan = gate::scan_header_line(bytes);
        return scan.state != gate::HeaderScan::State::need_more;
      });
  if (header.end != Peeked::End::decided) co_return;
  if (scan.state != gate::HeaderScan::State::complete) co_return;
  std::string line(scan.length, '\0');
  error_code error;
  co_await asio::async_read(socket, asio::buffer(line),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  auto identity = gate::parse_gate_header(line, host->gate_secret());
  if (!identity) co_return;
  header_seat.reset();

  // Phase 2: the head of the request, left in the socket.
  HeadRoute route = HeadRoute::need_more;
  const Peeked head = co_await detail::peek_until(
      &socket, head_window, Clock::now() + phase_deadline, [&route](std::string_view bytes) {
        route = route_of_head(bytes);
        return route != HeadRoute::need_more;
      });
  // Nothing at all after the header within the deadline: there is no
  // request to serve.
  if (head.end == Peeked::End::silent) co_return;
  if (head.end == Peeked::End::decided && route == HeadRoute::websocket) {
    co_await detail::serve_websocket(std::move(socket), std::move(*identity), start, host);
    co_return;
  }
  // A plain request: only a paired device's, and only while the file
  // server has room, ever takes a thread of the blocking pool.
  const std::size_t peeked = head.bytes.size();
  auto device_id = host->paired_device_for(*identity);
  if (!device_id) {
    co_await answer_and_close(std::move(socket), peeked,
                              files_server::text_response(403, "Forbidden"));
    co_return;
  }
  auto seat = file_seats.take();
  if (!seat) {
    co_await answer_and_close(
        std::move(socket), peeked,
        files_server::text_response(503, "Service Unavailable", "Too many requests at once."));
    co_return;
  }
  hand_to_file_server(std::move(socket), std::move(*device_id), std::move(*seat), host);
}

}  // namespace

asio::awaitable<void> handle_direct_client(tcp::socket socket, std::shared_ptr<ClientHost> host) {
  // Another user's connection, or one past the waiting bound, is closed
  // before a byte of it is read.
  auto seat = header_seats.take();
  if (!seat || !opened_by_this_user(socket)) co_return;
  auto served = connection_bursts.open();
  auto strand = socket.get_executor();
  co_await asio::co_spawn(strand,
                          serve_connection(std::move(socket), std::move(host), std::move(*seat)),
                          asio::use_awaitable);
}

asio::awaitable<void> accept_clients(tcp::acceptor listener, std::shared_ptr<ClientHost> host) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (listener.is_open()) {
    error_code error;
    // Each connection gets a strand of its own: its reads, writes and
    // timers then never run at once on the runtime's threads.
    tcp::socket socket =
        co_await listener.async_accept(asio::make_strand(listener.get_executor()),
                                       asio::redirect_error(asio::use_awaitable, error));
    if (!error) {
      rt::spawn(handle_direct_client(std::move(socket), host));
      continue;
    }
    if (error == asio::error::operation_aborted) continue;
    print_line("Quorvane direct server accept error: " + error.message());
    pause.expires_after(accept_retry);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
}

void start(std::shared_ptr<ClientHost> host) {
  host->settle_firewall_at_start();
  error_code error;
  auto listener = bind_listener(error);
  if (!listener) {
    print_line("Quorvane could not open its loopback listener: " + error.message());
    host->set_gate_ready(false);
  } else {
    const tcp::endpoint local = listener->local_endpoint(error);
    const std::uint16_t port = error ? 0 : local.port();
    if (auto started = host->start_gate(port); !started) {
      print_line("Quorvane could not start its gate: " + started.error());
      host->set_gate_ready(false);
    } else {
      host->set_gate_ready(true);
    }
    host->supervise_gate();
    host->broadcast();
    rt::spawn(accept_clients(std::move(*listener), host));
  }
  host->resume_remote_node();
  host->start_firewall_monitor();
}

}  // namespace remote
