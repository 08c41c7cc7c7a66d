// The host's own door for remote devices: a TCP listener on 127.0.0.1 that
// only the gate companion connects to. Each connection starts with the
// gate's header line (who the device is, and the proof that the gate this
// host started sent it); after it comes either a WebSocket upgrade, which
// becomes a remote client, or a plain HTTP request for the file server.
// Nothing reaches either without a valid header.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "host/remote/client_host.hpp"
#include "host/remote/start.hpp"

namespace remote {

// How long a connection may take to deliver its header line after it was
// accepted, and then to show the head of its request. The gate writes both
// at once, so only a stalled or foreign connection ever waits this long.
inline constexpr auto phase_deadline = std::chrono::seconds(5);

// Most connections waiting for their gate header at once; past it a new
// connection is closed unread.
inline constexpr std::size_t header_wait_limit = 64;
// Most plain HTTP requests served at once, each on a thread of the blocking
// pool; past it a paired device is answered 503. A request from a gate
// identity with no paired device is answered 403 without taking a thread.
inline constexpr std::size_t file_request_limit = 32;

// Accepts connections until the process ends, each as its own task on the
// runtime.
boost::asio::awaitable<void> accept_clients(boost::asio::ip::tcp::acceptor listener,
                                            std::shared_ptr<ClientHost> host);

// One connection, from its gate header to the end of its WebSocket session
// or its hand-over to the file server. `socket`'s executor must be a strand
// (`accept_clients` accepts onto a new one per connection): the connection
// runs on it, reading and writing at once.
boost::asio::awaitable<void> handle_direct_client(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<ClientHost> host);

}  // namespace remote
