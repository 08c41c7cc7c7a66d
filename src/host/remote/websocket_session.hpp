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
