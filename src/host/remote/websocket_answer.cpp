// The answer to a WebSocket upgrade request, and the stream's bounds set
// before it. Apart from the handshake's source (websocket_accept.cpp): the
// stream's accept compiles Beast's HTTP response and its writer, which cost
// that source as much again as all the rest of it.
//
// The answer is made by the stream's synchronous accept, which writes it
// into the connection socket's held bytes (connection_socket.hpp), taken
// from there to be sent. Its asynchronous accept writes the same bytes, but
// compiles the whole asynchronous HTTP writer, twice over (the "100
// Continue" and the answer), for this one use.
#include <boost/beast/core/string.hpp>
#include <chrono>
#include <string>

#include "host/remote/websocket.hpp"
#include "host/remote/websocket_stream.hpp"

namespace remote::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// The closing handshake has this long; a peer that never answers a Close is
// cut off after it. (The opening one is bounded by the head's deadline: its
// answer is sent without a wait.)
constexpr auto handshake_timeout = std::chrono::seconds(5);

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

}  // namespace

bool answer_upgrade(websocket::stream<ConnectionSocket, false>& ws,
                    http::request<http::empty_body>& request, std::string& answer) {
  configure(ws);
  answer = interim_answer(request);
  error_code refused;
  ws.accept(request, refused);
  answer += ws.next_layer().take_held();
  return !refused;
}

}  // namespace remote::detail
