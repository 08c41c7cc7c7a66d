// One keeper connection, from its hello to its end, and the listener that
// accepts them. Asio lives here and in listener.cpp only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "keeper/server.hpp"
#include "platform/posix/fd.hpp"

namespace keeper::server {

// Starts serving an accepted stream: its reader and writer tasks run on
// `io`, the keeper's runtime.
void serve_connection(std::shared_ptr<Host> host, boost::asio::io_context& io,
                      platform::posix::UniqueFd stream);

namespace unix {

// Binds the endpoint and serves connections until the listening socket
// breaks; starts the watchdog once the endpoint is bound.
boost::asio::awaitable<void> listen(std::shared_ptr<Host> host);

}  // namespace unix
}  // namespace keeper::server
