/*
 * Opens sockets one by one and holds them all until the return, so that none can take over a
 * record an earlier one gave up.
 */
#include "host/remote/socket_records.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <vector>

#include "host/rt/rt.hpp"

namespace remote {

std::size_t reserve_socket_records(std::size_t count) {
  std::vector<boost::asio::ip::tcp::socket> sockets;
  sockets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    boost::asio::ip::tcp::socket socket(rt::handle());
    boost::system::error_code error;
    socket.open(boost::asio::ip::tcp::v4(), error);
    // The socket that failed is not counted.
    if (error) break;
    sockets.push_back(std::move(socket));
  }
  return sockets.size();
}

}  // namespace remote
