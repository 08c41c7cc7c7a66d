// A connected local stream that tasks read and write asynchronously: one
// reading task and one writing task may use it at the same time (its read
// half and write half). The desktop pipe's two ends hold their connection
// this way.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace ipc {

using Duplex = boost::asio::local::stream_protocol::socket;

// Hands a connected stream (from ipc::unix::connect or an accept) to the
// executor's event loop; the Duplex owns it from then on.
base::Result<Duplex> adopt(const boost::asio::any_io_executor& executor,
                           platform::posix::UniqueFd stream);

}  // namespace ipc
