// A remote client's WebSocket behind a plain interface: the server side of
// the handshake, then one message read or written at a time. Beast's stream
// and its operations are templates that cost a file dozens of seconds to
// compile; they live behind this class, in its own sources, so that the
// connection's logic compiles without them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "host/remote/peek.hpp"

namespace remote::detail {

// Largest message a client may send. A parsed JSON message takes several
// dozen times its size in memory, and nothing a device sends (typed or
// pasted input, a sign-in, a request) comes near this, while anything larger
// could make one connection cost the host gigabytes.
inline constexpr std::size_t inbound_message_limit = 4 * 1024 * 1024;
// Largest frame a client may send. A frame's length is read from its header
// before any of its payload, and a frame longer than the message bound is
// refused there, so the message bound bounds frames too: kept at or below
// this.
inline constexpr std::size_t inbound_frame_limit = 16 * 1024 * 1024;
static_assert(inbound_message_limit <= inbound_frame_limit,
              "a frame is refused by its header once it is longer than a message may be");
// The write buffer of a connection.
inline constexpr std::size_t write_buffer_size = 128 * 1024;

class WebSocket {
 public:
  // One whole message as the client sent it.
  struct Message {
    bool text = false;  // a Text message, else Binary
    std::string bytes;
  };

  // Reads the upgrade request's head from `socket`, up to its empty line and
  // not a byte further, and answers the handshake. None when the head has
  // not come by `deadline`, cannot be read or the handshake fails; the
  // socket is then dropped.
  static boost::asio::awaitable<std::unique_ptr<WebSocket>> accept(
      boost::asio::ip::tcp::socket socket, Clock::time_point deadline);

  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  boost::asio::any_io_executor executor();
  // What followed the first "?" of the upgrade request's target, as sent.
  const std::optional<std::string>& query() const { return query_; }

  // The next message; none once the connection ends (a Close, the end of
  // the stream, a reset, an oversized or malformed message). One read at a
  // time.
  boost::asio::awaitable<std::optional<Message>> read();
  // Sends one message as one frame; false when the connection failed. One
  // write at a time, which `close` counts as.
  boost::asio::awaitable<bool> write(bool binary, std::string payload);
  // The closing handshake, bounded by the handshake time-out; its errors do
  // not matter.
  boost::asio::awaitable<void> close();
  // Closes the socket at once; a read or write in flight ends with an error.
  void cut();

 private:
  struct Stream;
  WebSocket(std::unique_ptr<Stream> stream, std::optional<std::string> query);

  std::unique_ptr<Stream> stream_;
  std::optional<std::string> query_;
};

}  // namespace remote::detail
