// One keeper connection, from its hello to its end, and the listener that
// accepts them. Asio lives here and in listener.cpp only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "keeper/server.hpp"
#include "platform/posix/fd.hpp"

namespace keeper::server {

// Every client speaks first: one that has not said hello by then is closed,
// so a peer that connects and stays silent holds nothing for long.
inline constexpr std::chrono::seconds hello_limit{10};

// Connections open at once besides the attached application. Replace
// clients and the command line come and go one at a time; more than this is
// a client that leaks connections, and each one costs a task, a queue and a
// descriptor. Extra connections are closed as they arrive.
inline constexpr std::size_t max_guests = 16;

// A connection whose outgoing queue grew past this gives its freed memory
// back to the system when it closes: the allocator keeps a stalled client's
// hundreds of megabytes otherwise.
inline constexpr std::size_t large_queue = 16u << 20;

// Starts serving an accepted stream: its reader and writer tasks run on
// `io`, the keeper's runtime. `peer_pid` is the connecting process as the
// kernel reported it.
void serve_connection(std::shared_ptr<Host> host, boost::asio::io_context& io,
                      platform::posix::UniqueFd stream, std::optional<std::uint32_t> peer_pid);

namespace unix {

// Binds the endpoint and serves connections until the listening socket
// breaks; starts the watchdog once the endpoint is bound.
boost::asio::awaitable<void> listen(std::shared_ptr<Host> host);

}  // namespace unix
}  // namespace keeper::server
