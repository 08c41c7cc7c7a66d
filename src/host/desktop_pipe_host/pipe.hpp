// The socket of one desktop connection, shared by its reading task and its
// writer on the socket's strand.
#pragma once

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <utility>

namespace desktop_pipe {

struct Pipe {
  using Socket = boost::asio::local::stream_protocol::socket;

  explicit Pipe(Socket socket) : socket(std::move(socket)), wake(this->socket.get_executor()) {}

  // Ends reads and writes in flight; the descriptor goes with the last
  // holder.
  void close() {
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
  }
  void shutdown_write() {
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_send, ignored);
  }

  Socket socket;
  // Waits at the end of time; cancelled to wake the writer.
  boost::asio::steady_timer wake;
  std::shared_ptr<boost::asio::steady_timer> hello_timer;
};

}  // namespace desktop_pipe
