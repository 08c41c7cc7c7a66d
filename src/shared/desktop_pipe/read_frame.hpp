// Reading exactly one desktop-pipe frame from a connection, asynchronously
// (a Duplex on an event loop) or blocking (a plain descriptor). Nothing past
// the frame is read. The stream ending before a frame's length field is
// complete is the peer's orderly departure; ending later is an error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/ipc/duplex.hpp"

namespace desktop_pipe::frame {

struct EndOfStream {};

using ReadOutcome = std::variant<PipeFrame, EndOfStream, base::Error>;

// After an error the stream's position is lost: the caller gives the
// connection up. Only one read may be in flight on a stream.
boost::asio::awaitable<ReadOutcome> read_frame(ipc::Duplex* stream);

ReadOutcome read_frame(int fd);

}  // namespace desktop_pipe::frame
