// One terminal-socket connection, from registration to removal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "host/local_clients/local_clients.hpp"

namespace local_clients::detail {

// "local-" and a random UUID.
std::string new_client_id();

// The line as the host gets it: trailing white space removed.
std::string_view trimmed_line(std::string_view line);

// Serves one accepted connection on its strand until either side ends it:
// registers the client, hands each line to the host on the blocking pool
// (awaiting it before the next line, so a client's lines keep their order
// while its outbound texts are written meanwhile), and removes the client
// at the end.
boost::asio::awaitable<void> serve(boost::asio::local::stream_protocol::socket socket,
                                   std::shared_ptr<LocalHost> host);

}  // namespace local_clients::detail
