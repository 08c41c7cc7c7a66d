// Log lines of every process: "<time> [<category>] (t=<tag>) <message>\n".
// Lines always go to the sync log in the temporary directory and, in headless
// runs, to standard error. Callable from any thread, with any lock held.
#pragma once

#include <string>
#include <string_view>

namespace debug {

// The process role decides whether lines are also printed on standard error.
enum class RunMode { desktop, headless };

// Sets the role once; later calls are ignored.
void set_run_mode(RunMode mode);

void log(std::string_view category, std::string_view message);

// The same line, appended to the sync log only.
void sync_log(std::string_view category, std::string_view message);

std::string format_log_line(std::string_view category, std::string_view message);

std::string thread_tag();
void set_thread_tag(std::string tag);

}  // namespace debug
