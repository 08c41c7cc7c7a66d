// The server side of the WebSocket handshake: the upgrade request's head,
// read without a byte of what follows it, the stream's bounds, and the
// answer; and the stream's making and unmaking.
//
// The answer is made by the stream's synchronous accept, which writes it
// into the connection socket's held bytes (connection_socket.hpp), and sent
// from here. Its asynchronous accept writes the same bytes, but compiles the
// whole asynchronous HTTP writer, twice over (the "100 Continue" and the
// answer), for this one use.
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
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

// The closing handshake has this long; a peer that never answers a Close is
// cut off after it. (The opening one is bounded by the head's deadline: its
// answer is sent without a wait.)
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
  // The peek saw the whole head: it is there to be read, without a wait.
  std::string head(length, '\0');
  error_code error;
  asio::read(*socket, asio::buffer(head), error);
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

// A request that expects "100-continue" is sent a "100 Continue" before the
// answer, a status line alone. Its field is taken out of the request, so
// that the stream does not write an interim answer of its own, which would
// carry fields.
std::string interim_answer(http::request<http::empty_body>& request) {
  const auto expect = request.find(http::field::expect);
  if (expect == request.end() || !beast::iequals(expect->value(), "100-continue")) return {};
  request.erase(http::field::expect);
  const unsigned version = request.version();
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) +
         " 100 Continue\r\n\r\n";
}

// Sends the whole answer at once, without waiting: it is the first thing
// written on the connection, a few hundred bytes, and the socket's send
// buffer always has room for it. A socket that cannot take it all is
// failed.
bool send_at_once(tcp::socket& socket, std::string_view answer) {
  while (!answer.empty()) {
    const ssize_t sent =
        ::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    answer.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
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
  std::string answer = interim_answer(upgrade->request);
  // A refused upgrade is answered too (why, and with which status), then
  // dropped.
  error_code refused;
  stream->ws.accept(upgrade->request, refused);
  ConnectionSocket& layer = stream->ws.next_layer();
  answer += layer.take_held();
  if (!send_at_once(layer.next_layer(), answer) || refused) co_return nullptr;
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(stream), std::move(upgrade->query)));
}

}  // namespace remote::detail
