// One outbound message through Beast's stream (see websocket_read.cpp for
// why the operations are apart).
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "host/remote/websocket.hpp"
#include "host/remote/websocket_stream.hpp"

namespace remote::detail {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<bool> WebSocket::write(bool binary, std::string payload) {
  stream_->ws.binary(binary);
  error_code error;
  co_await stream_->ws.async_write(asio::buffer(payload),
                                   asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

}  // namespace remote::detail
