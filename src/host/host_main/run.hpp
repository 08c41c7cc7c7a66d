// The host's main routine: what every host process does first (its log role,
// the SIGTERM hand-off of a service-run host, the build identity, the
// headless log, the main thread's tag), then the rest of its run (start,
// serve, the main loop, the way out).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "host/host/start.hpp"

namespace host_main {

using Args = std::span<char* const>;

// Which host the arguments ask for.
enum class HostMode : std::uint8_t {
  host = 0,           // "--host", "--headless" or "-Embedding" (any letter case)
  replace_alone = 1,  // "--replace" without a host flag: a host, then the window
  none = 2,           // the desktop application
};

// A host flag wins over "--replace".
HostMode host_mode_from_args(Args args);

// The rest of the run after the entry's first steps, on the main thread:
// gives the process's exit status.
using Body = std::function<int(Args args)>;

// The entry's first steps, then `body`:
//  1. the log role, headless unless something set it earlier;
//  2. with "--service": SIGTERM blocked, and the thread "sigterm" that sets
//     the hand-off-on-exit flag and asks for the exit;
//  3. the build identity, fixed to the executable as it is now;
//  4. the headless log, with the standard error it replaces kept until the
//     host serves, for the start's failure;
//  5. the main thread's tag "main".
int run(Args args, const Body& body);

// What a failed start means for the process: 0 without a word when another
// instance owns the host, else "could not start: {}" (category "host"),
// "quorvane: the host could not start: {}" on the standard error the host
// was started with, and 1.
int start_failed(const host::StartError& error);

// The entry's host role: `run` with the host's body.
int run_host(Args args, HostMode mode);

}  // namespace host_main
