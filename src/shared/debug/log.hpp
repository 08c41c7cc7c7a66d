// Log lines of every process: "<time> [<category>] (t=<tag>) <message>\n".
// Lines always go to the sync log in the temporary directory and, in headless
// runs, to standard error. Callable from any thread, with any lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/debug/thread_tag.hpp"

namespace debug {

// The process role decides whether lines are also printed on standard error.
enum class RunMode { desktop, headless };

// Sets the role once; later calls are ignored.
void set_run_mode(RunMode mode);
// The role, none until it is set.
std::optional<RunMode> run_mode();

// Formats the line, prints it on standard error when the role is headless
// and appends it to the sync log. Never fails: a line that cannot be written
// is dropped.
void log(std::string_view category, std::string_view message);

// The same line, appended to the sync log only. Callers test sync_debug()
// before they build the message.
void sync_log(std::string_view category, std::string_view message);

// The current UTC time as 2026-03-04T05:06:07.089Z, then " [category] (t=tag) ",
// the message and a line feed.
std::string format_log_line(std::string_view category, std::string_view message);

// "quorvane-sync.log" in the temporary directory. The file is created 0600,
// opened per line without following a symbolic link, refused when another
// user owns it, and moved to "quorvane-sync.log.1" when it reaches 5 MiB.
// A string, not a path: nearly every source includes this header, and few
// of them need the file-system library.
std::string sync_log_path();

// Empties the sync log (creating it when missing; a failure is ignored) and
// logs "sync debug log started (<reason>)" in category "boot".
void start_sync_log(std::string_view reason);

// The process-wide sync-debug flag: off at start, changed by the host's
// start and its settings switch. Lock-free.
bool sync_debug();
void set_sync_debug(bool on);

// Whether QUORVANE_SYNC_DEBUG asks for sync debug; read once per process.
bool sync_debug_from_env();

namespace detail {
// The rule behind sync_debug_from_env for one value (null: unset): off when
// unset, not UTF-8, empty, "0", "no", "off" or "false"; on otherwise.
bool sync_debug_requested(const char* value);
}  // namespace detail

}  // namespace debug
