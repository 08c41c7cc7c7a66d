// Reads whole desktop-pipe frames from a socket, one at a time, keeping the
// bytes that arrived past a frame for the next one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <string>

#include "shared/desktop_pipe/frame.hpp"

namespace desktop_pipe {

class FrameStream {
 public:
  struct Next {
    enum class Kind { frame, end, error };
    Kind kind = Kind::end;
    PipeFrame frame;
    std::string error;  // Kind::error
  };

  // The next frame; `end` when the stream ended between frames; `error` for
  // a read error, a cut-off frame, an impossible length or a data frame
  // that does not decode.
  boost::asio::awaitable<Next> next(boost::asio::local::stream_protocol::socket& socket);

 private:
  frame::FrameReader reader_;
  std::string buffer_ = std::string(64 * 1024, '\0');
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace desktop_pipe
