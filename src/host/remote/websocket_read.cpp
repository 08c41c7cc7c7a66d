// A connection's next message, read through Beast's stream. Each of the
// stream's operations compiles in a source of its own: together they cost
// a single file far more than the rest of the connection.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <utility>

#include "host/remote/websocket.hpp"
#include "host/remote/websocket_stream.hpp"

namespace remote::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// A read buffer that grew for a large message is given back after it.
constexpr std::size_t kept_read_buffer = 128 * 1024;

}  // namespace

asio::awaitable<std::optional<WebSocket::Message>> WebSocket::read() {
  error_code error;
  beast::flat_buffer& buffer = stream_->buffer;
  co_await stream_->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  Message message{stream_->ws.got_text(), beast::buffers_to_string(buffer.data())};
  buffer.consume(buffer.size());
  if (buffer.capacity() > kept_read_buffer) buffer.shrink_to_fit();
  co_return message;
}

}  // namespace remote::detail
