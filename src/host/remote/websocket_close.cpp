// The ends of a connection through Beast's stream: the closing handshake,
// and the socket closed at once (see websocket_read.cpp for why the
// operations are apart).
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/remote/websocket.hpp"
#include "host/remote/websocket_stream.hpp"

namespace remote::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

asio::awaitable<void> WebSocket::close() {
  error_code ignored;
  co_await stream_->ws.async_close(websocket::close_reason(),
                                   asio::redirect_error(asio::use_awaitable, ignored));
}

void WebSocket::cut() {
  error_code ignored;
  beast::get_lowest_layer(stream_->ws).close(ignored);
}

}  // namespace remote::detail
