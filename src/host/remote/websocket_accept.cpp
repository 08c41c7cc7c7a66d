// The server side of the WebSocket handshake once the upgrade request has
// been read (upgrade_request.hpp): the answer on a stream made with its
// bounds (websocket_stream.cpp).
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "host/remote/upgrade_request.hpp"
#include "host/remote/websocket.hpp"
#include "host/remote/websocket_stream.hpp"

namespace remote::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

asio::awaitable<std::unique_ptr<WebSocket>> WebSocket::accept(tcp::socket socket,
                                                              Clock::time_point deadline) {
  auto upgrade = co_await read_upgrade(&socket, deadline);
  if (!upgrade) co_return nullptr;
  auto stream = std::make_unique<Stream>(std::move(socket));
  error_code error;
  co_await stream->ws.async_accept(upgrade->request,
                                   asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return nullptr;
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(stream), std::move(upgrade->query)));
}

}  // namespace remote::detail
