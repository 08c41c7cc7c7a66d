// The terminal keeper: the process started with --terminal-keeper that owns
// every pseudo-terminal and shell, so terminals outlive a host that restarts
// or updates. It serves one application at a time over the endpoint
// `\\.\pipe\quorvane-pty-user` in the keeper protocol.
//
// Threads: the calling (main) thread runs the keeper's single-threaded
// runtime, tagged "terminal-keeper": the listener, one reader and one writer
// task per connection and the watchdog. Each session adds three untagged
// threads (writer, reader, waiter) and each spawn one short-lived thread. All
// share the one "host state" lock.
#pragma once

#include <string_view>

namespace keeper {

inline constexpr std::string_view endpoint = "\\\\.\\pipe\\quorvane-pty-user";

// The keeper's whole life. Returns when the endpoint cannot be served or its
// listening socket breaks; the shutdown message and the watchdog end the
// process directly (status 0).
void run_terminal_keeper();

}  // namespace keeper
