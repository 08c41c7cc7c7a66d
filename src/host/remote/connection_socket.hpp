// The TCP socket under a remote client's WebSocket. It reads and writes as
// the socket does; what differs is the end. When the WebSocket fails a
// connection (a frame over its bound, a protocol error) it sends its Close
// and then tears the connection down, which for a plain socket means
// waiting for the peer to close its side, with no time limit: a peer that
// announced an oversized frame and went quiet would hold the connection,
// and its place in the host, for as long as it liked. Here the teardown
// closes the socket at once: the connection ends on the fault itself.
//
// Synchronous writes are not sent but held: the handshake's answer alone is
// written that way (websocket_accept.cpp), and taken from here to be sent.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <string>
#include <utility>

namespace remote::detail {

class ConnectionSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using next_layer_type = socket_type;

  explicit ConnectionSocket(socket_type socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  socket_type& next_layer() noexcept { return socket_; }
  const socket_type& next_layer() const noexcept { return socket_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Appends the bytes to the held ones; never fails.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& error) {
    error = {};
    std::size_t count = 0;
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
      const boost::asio::const_buffer buffer(*it);
      held_.append(static_cast<const char*>(buffer.data()), buffer.size());
      count += buffer.size();
    }
    return count;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code error;
    return write_some(buffers, error);
  }
  // The synchronous handshake asks for a stream that could read
  // synchronously; nothing does.
  template <class Buffers>
  std::size_t read_some(const Buffers&, boost::system::error_code& error) {
    error = boost::asio::error::operation_not_supported;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code error;
    read_some(buffers, error);
    throw boost::system::system_error(error);
  }
  // The bytes written synchronously since the last call.
  std::string take_held() { return std::exchange(held_, {}); }

  // Both directions shut and the socket closed; errors do not matter here.
  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(socket_type::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  socket_type socket_;
  std::string held_;
};

// The WebSocket's teardown of this layer (found by argument-dependent
// lookup): closes at once, without reading to the peer's end.
inline void teardown(boost::beast::role_type, ConnectionSocket& socket,
                     boost::system::error_code& error) {
  socket.close();
  error = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, ConnectionSocket& socket, Handler&& handler) {
  socket.close();
  boost::asio::post(boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                     boost::system::error_code{}));
}

}  // namespace remote::detail
