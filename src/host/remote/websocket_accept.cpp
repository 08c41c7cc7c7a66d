// The server side of the WebSocket handshake once the upgrade request has
// been read (upgrade_request.hpp): the stream's bounds and the answer; and
// the stream's making and unmaking.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

#include "host/remote/upgrade_request.hpp"
#include "host/remote/websocket.hpp"
#include "host/remote/websocket_stream.hpp"

namespace remote::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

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

asio::awaitable<std::unique_ptr<WebSocket>> WebSocket::accept(tcp::socket socket,
                                                              Clock::time_point deadline) {
  auto upgrade = co_await read_upgrade(&socket, deadline);
  if (!upgrade) co_return nullptr;
  auto stream = std::make_unique<Stream>(std::move(socket));
  configure(stream->ws);
  error_code error;
  co_await stream->ws.async_accept(upgrade->request,
                                   asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return nullptr;
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(stream), std::move(upgrade->query)));
}

}  // namespace remote::detail
