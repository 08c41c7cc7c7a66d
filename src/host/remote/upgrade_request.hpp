// The upgrade request that opens a WebSocket: its head read from the socket
// up to its empty line and not a byte further, parsed. Apart from the
// handshake's source, since Beast's request parser and Asio's read cost it
// as much to compile as the handshake itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>

#include "host/remote/peek.hpp"

namespace remote::detail {

struct Upgrade {
  boost::beast::http::request<boost::beast::http::empty_body> request;
  std::optional<std::string> query;  // after the first "?", as sent
};

// Reads the upgrade request's head and not a byte more: whatever the client
// sends after it is WebSocket data. None when the head has not come by
// `deadline`, is longer than the head window, cannot be read or parsed.
boost::asio::awaitable<std::optional<Upgrade>> read_upgrade(boost::asio::ip::tcp::socket* socket,
                                                            Clock::time_point deadline);

}  // namespace remote::detail
