// Where a forwarded connection goes once its gate header is read, decided
// from the start of the request behind it (peeked, never consumed, so that
// the WebSocket handshake or the file server reads the request whole).
#pragma once

#include <cstddef>
#include <string_view>

namespace remote {

// How much of the request head is looked at; a head that has not shown an
// upgrade within this many bytes is an ordinary HTTP request.
inline constexpr std::size_t head_window = 8192;

enum class HeadRoute : unsigned char {
  need_more,    // peek again
  websocket,    // an upgrade header line has arrived
  file_server,  // a complete head without one, or the whole window
};

// Looks at the bytes peeked so far (only the first `head_window` count),
// letter case of ASCII ignored: "upgrade: websocket" anywhere (one space
// after the colon) is a WebSocket, even before the head is complete; then
// an empty line ("\r\n\r\n" or "\n\n") or a full window is HTTP.
HeadRoute route_of_head(std::string_view peeked);

// Where the head that an upgrade request must complete ends: the length up
// to and including its empty line, or 0 when it has not arrived.
std::size_t head_length(std::string_view peeked);

}  // namespace remote
