// The Beast stream behind WebSocket, for the sources of its operations alone.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <string>

#include "host/remote/connection_socket.hpp"
#include "host/remote/websocket.hpp"

namespace remote::detail {

struct WebSocket::Stream {
  explicit Stream(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}

  // Without the permessage-deflate extension, which is never offered: a
  // client that asks for compression gets raw DEFLATE payloads instead
  // (outbound_frame.hpp). Left out, its code is not compiled into every
  // operation.
  boost::beast::websocket::stream<ConnectionSocket, false> ws;
  // Kept between reads; given back once a large message made it grow.
  boost::beast::flat_buffer buffer;
};

// Sets the stream's bounds and options and answers the upgrade `request`
// (websocket_answer.cpp): `answer` is then the bytes to send, a "100
// Continue" first when the request expects one (its field is taken out of
// `request`). False when the upgrade is refused; the answer then says why,
// and is sent before the connection is dropped.
bool answer_upgrade(boost::beast::websocket::stream<ConnectionSocket, false>& ws,
                    boost::beast::http::request<boost::beast::http::empty_body>& request,
                    std::string& answer);

}  // namespace remote::detail
