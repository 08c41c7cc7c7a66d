// The server side of the WebSocket handshake: the upgrade request's head,
// read without a byte of what follows it, and its answer sent; and the
// stream's making and unmaking. The answer itself is made apart, in
// websocket_answer.cpp.
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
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
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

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
  std::string answer;
  // A refused upgrade is answered too (why, and with which status), then
  // dropped.
  const bool accepted = answer_upgrade(stream->ws, upgrade->request, answer);
  if (!send_at_once(stream->ws.next_layer().next_layer(), answer) || !accepted) co_return nullptr;
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(stream), std::move(upgrade->query)));
}

}  // namespace remote::detail
