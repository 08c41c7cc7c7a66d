// Looking at what a connection has sent without consuming it, within a
// deadline. The listener and the WebSocket handshake poll this way so that
// the bytes they look at stay in the socket for whoever reads them next.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace remote::detail {

using Clock = std::chrono::steady_clock;

// Between two peeks that found nothing new: short against the gate's
// forwarding of one segment, long enough to cost nothing.
inline constexpr auto repeek_interval = std::chrono::milliseconds(5);

struct Peeked {
  enum class End : unsigned char {
    decided,  // `decide` said the bytes are enough
    closed,   // end of stream or a read error
    silent,   // the deadline passed before a single byte arrived
    expired,  // the deadline passed with some bytes there
  };
  End end = End::closed;
  std::string bytes;  // what was there at the end, at most the window
};

// Peeks up to `window` bytes, again and again, calling `decide` with the
// bytes whenever more are there than last time, until it returns true, the
// stream ends or fails, or `deadline` passes. A peek waits for the first
// byte only until the deadline. `socket` must outlive the call.
boost::asio::awaitable<Peeked> peek_until(boost::asio::ip::tcp::socket* socket, std::size_t window,
                                          Clock::time_point deadline,
                                          std::function<bool(std::string_view)> decide);

}  // namespace remote::detail
