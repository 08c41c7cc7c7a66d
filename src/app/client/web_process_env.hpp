// The page's script engine options, which reach its web process only through
// the environment that process inherits from this one.
#pragma once

#include <string>
#include <vector>

namespace client {

// Sets the options the user has not set. Called first thing in the
// application's role, while this process has one thread: setting or
// unsetting a variable while another thread reads the environment (the font
// library's loader does, on a thread of its own) can crash that reader.
void set_web_process_options();

// The names set_web_process_options added: what this process starts other
// than its web processes (the host and the shells under it, a relaunch, an
// opened link's program) runs without them.
const std::vector<std::string>& added_web_process_options();

// This process's environment without the added options, as "NAME=value".
std::vector<std::string> environment_for_children();

}  // namespace client
