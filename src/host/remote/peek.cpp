// The polling peek: a one-byte peek raced against the deadline, a peek of
// what is there, and a 5 ms timer between peeks that found nothing new.
#include "host/remote/peek.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

namespace remote::detail {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<Peeked> peek_until(asio::ip::tcp::socket* socket, std::size_t window,
                                   Clock::time_point deadline,
                                   std::function<bool(std::string_view)> decide) {
  Peeked result;
  // Sized to what has arrived, never to the window ahead of it: hundreds of
  // connections may each dribble a byte a second for the whole deadline,
  // and each then holds a few bytes instead of the window's pages.
  std::string& buffer = result.bytes;
  std::size_t seen = 0;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    error_code read_error;
    error_code timer_error;
    timer.expires_at(deadline);
    // A one-byte peek returns at once while bytes are there (a wait for
    // readability would miss bytes that came while no wait was pending);
    // the timer only bounds the wait for the first of them.
    char probe = 0;
    auto ended =
        co_await (socket->async_receive(asio::buffer(&probe, 1), asio::socket_base::message_peek,
                                        asio::redirect_error(asio::use_awaitable, read_error)) ||
                  timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
    if (ended.index() == 1) {
      result.end = seen == 0 ? Peeked::End::silent : Peeked::End::expired;
      break;
    }
    const std::size_t there =
        read_error || std::get<0>(ended) == 0 ? 0 : socket->available(read_error);
    if (read_error || there == 0) {
      result.end = Peeked::End::closed;
      break;
    }
    buffer.resize(std::min(there, window));
    const std::size_t got =
        socket->receive(asio::buffer(buffer), asio::socket_base::message_peek, read_error);
    if (read_error || got == 0) {
      result.end = Peeked::End::closed;
      break;
    }
    buffer.resize(got);
    if (got > seen) {
      seen = got;
      if (decide(std::string_view(buffer.data(), got))) {
        result.end = Peeked::End::decided;
        break;
      }
    }
    if (Clock::now() >= deadline) {
      result.end = Peeked::End::expired;
      break;
    }
    timer.expires_after(repeek_interval);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error));
  }
  buffer.resize(seen);
  co_return result;
}

}  // namespace remote::detail
