// The second half of a forwarded connection whose request is a WebSocket
// upgrade: the remote client's whole life, from the handshake to its removal
// from the host. The WebSocket itself is behind remote::detail::WebSocket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "host/gate/identity.hpp"
#include "host/remote/client_host.hpp"
#include "host/remote/peek.hpp"

namespace remote::detail {

// Largest message a client may send. A parsed JSON message takes several
// dozen times its size in memory, and nothing a device sends (typed or
// pasted input, a sign-in, a request) comes near this, while anything larger
// could make one connection cost the host gigabytes.
inline constexpr std::size_t inbound_message_limit = 4 * 1024 * 1024;
// Largest frame a client may send. A frame's length is read from its header
// before any of its payload, and a frame longer than the message bound is
// refused there, so the message bound bounds frames too: kept at or below
// this.
inline constexpr std::size_t inbound_frame_limit = 16 * 1024 * 1024;
static_assert(inbound_message_limit <= inbound_frame_limit,
              "a frame is refused by its header once it is longer than a message may be");
// The write buffer of a connection.
inline constexpr std::size_t write_buffer_size = 128 * 1024;

// "direct-" and a fresh random UUID.
std::string new_client_id();

// Runs on the connection's strand: `socket` still holds the upgrade request
// (its head is read here, up to the empty line and no further), `start` is
// when the connection was accepted. A failed handshake drops the socket
// before any client exists; otherwise the client is registered with `host`
// and removed again, exactly once, when the connection ends.
boost::asio::awaitable<void> serve_websocket(boost::asio::ip::tcp::socket socket,
                                             gate::GateIdentity identity, Clock::time_point start,
                                             std::shared_ptr<ClientHost> host);

}  // namespace remote::detail
