// The server side of the WebSocket handshake: the upgrade request's head,
// read without a byte of what follows it, the stream's bounds, and the
// answer; and the stream's making and unmaking.
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <utility>

#include "host/remote/head_route.hpp"
#include "host/remote/peek.hpp"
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

struct Upgrade {
  http::request<http::empty_body> request;
  std::optional<std::string> query;  // after the first "?", as sent
};

// Reads the upgrade request's head and not a byte more: whatever the client
// sends after it is WebSocket data.
asio::awaitable<std::optional<Upgrade>> read_upgrade(tcp::socket* socket,
                                                     Clock::time_point deadline) {
  std::size_t length = 0;
  const Peeked peeked =
      co_await peek_until(socket, head_window, deadline, [&length](std::string_view bytes) {
        length = head_length(bytes);
        return length != 0 || bytes.size() >= head_window;
      });
  if (peeked.end != Peeked::End::decided || length == 0) co_return std::nullopt;
  std::string head(length, '\0');
  error_code error;
  co_await asio::async_read(*socket, asio::buffer(head),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(head_window);
  parser.eager(false);
  parser.put(asio::buffer(head), error);
  if (error || !parser.is_header_done()) co_return std::nullopt;
  Upgrade upgrade{parser.release(), std::nullopt};
  const std::string_view target = upgrade.request.target();
  if (const std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    upgrade.query.emplace(target.substr(mark + 1));
  }
  co_return upgrade;
}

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
