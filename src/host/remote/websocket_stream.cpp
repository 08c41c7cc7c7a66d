// The Beast stream behind a WebSocket made with the connection's bounds, and
// unmade; the WebSocket's own making around it.
#include "host/remote/websocket_stream.hpp"

#include <chrono>
#include <utility>

#include "host/remote/websocket.hpp"

namespace remote::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

// The opening and the closing handshakes each have this long; a peer that
// never answers a Close is cut off after it.
constexpr auto handshake_timeout = std::chrono::seconds(5);

void configure(websocket::stream<ConnectionSocket, false>& ws) {
  ws.read_message_max(inbound_message_limit);
  ws.write_buffer_bytes(write_buffer_size);
  // Each outbound message goes out as one frame.
  ws.auto_fragment(false);
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = handshake_timeout;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.erase(http::field::server); }));
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Stream> stream, std::optional<std::string> query)
    : stream_(std::move(stream)), query_(std::move(query)) {}

WebSocket::~WebSocket() = default;

asio::any_io_executor WebSocket::executor() {
  return stream_->ws.get_executor();
}

WebSocket::Stream::Stream(asio::ip::tcp::socket socket) : ws(std::move(socket)) {
  configure(ws);
}

WebSocket::Stream::~Stream() = default;

}  // namespace remote::detail
