// The upgrade request's head, read without a byte of what follows it.
#include "host/remote/upgrade_request.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <string_view>

#include "host/remote/head_route.hpp"

namespace remote::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

asio::awaitable<std::optional<Upgrade>> read_upgrade(tcp::socket* socket,
                                                     Clock::time_point deadline) {
  std::size_t length = 0;
  const Peeked peeked =
      co_await peek_until(socket, head_window, deadline, [&length](std::string_view bytes) {
        length = head_length(bytes);
        // A full window ends the peek too; with no end of head in it, length is still 0 and the
        // request is dropped below without waiting for the deadline.
        return length != 0 || bytes.size() >= head_window;
      });
  if (peeked.end != Peeked::End::decided || length == 0) co_return std::nullopt;
  // The peek left these bytes in the socket; a buffer of exactly length bytes makes the read stop
  // there, leaving later WebSocket data unread.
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
  // The first mark splits: "/a?b=1?c" gives "b=1?c", and "/a?" gives an empty query rather than
  // none. The query is a copy, since target only views the request's storage.
  if (const std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    upgrade.query.emplace(target.substr(mark + 1));
  }
  co_return upgrade;
}

}  // namespace remote::detail
