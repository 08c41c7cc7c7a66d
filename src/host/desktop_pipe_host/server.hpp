// The desktop pipe's server: binds the per-user desktop-pipe endpoint
// (retrying with back-off while another process holds it) and accepts
// connections for the life of the process, each on a task of its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "host/desktop_pipe_host/connection.hpp"

namespace desktop_pipe {

// "\\.\pipe\quorvane-ui-user": the template "\\.\pipe\quorvane-ui-{}{}"
// filled with "user" and an empty text.
std::string endpoint_name();

// The pause after the given number of failed binds: 250 ms doubling up to
// 8 s.
std::chrono::milliseconds bind_pause(unsigned failures);

// Never returns.
boost::asio::awaitable<void> serve(std::shared_ptr<const Context> context);

// The host's start: the "desktop-ops" lane, and
// `serve` on the runtime.
void start(std::shared_ptr<link::PipeLink> link, std::shared_ptr<desktop_ops::Services> services);

}  // namespace desktop_pipe
