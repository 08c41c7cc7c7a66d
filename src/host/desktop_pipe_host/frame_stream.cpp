/*
 * Feeds bytes from a socket through reader_ until a whole frame, an end or an error comes out.
 * Each call first uses what the last read left between begin_ and end_, and only then reads again,
 * so two frames that arrive in one read are returned by two calls without touching the socket in
 * between.
 */
#include "host/desktop_pipe_host/frame_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>
#include <utility>

namespace desktop_pipe {

namespace asio = boost::asio;

asio::awaitable<FrameStream::Next> FrameStream::next(asio::local::stream_protocol::socket& socket) {
  for (;;) {
    if (begin_ < end_) {
      begin_ += reader_.put(std::string_view(buffer_.data() + begin_, end_ - begin_));
    }
    if (reader_.failed()) co_return Next{Next::Kind::error, {}, reader_.error()};
    if (reader_.done()) {
      auto frame = reader_.take();
      if (!frame) co_return Next{Next::Kind::error, {}, frame.error()};
      co_return Next{Next::Kind::frame, std::move(*frame), {}};
    }
    boost::system::error_code error;
    const std::size_t got = co_await socket.async_read_some(
        asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      if (reader_.between_frames()) co_return Next{};
      co_return Next{Next::Kind::error, {}, "the stream ended inside a frame"};
    }
    if (error) co_return Next{Next::Kind::error, {}, error.message()};
    // This read overwrote the buffer from its start, so reader_ must already have consumed the
    // earlier bytes.
    begin_ = 0;
    end_ = got;
  }
}

}  // namespace desktop_pipe
