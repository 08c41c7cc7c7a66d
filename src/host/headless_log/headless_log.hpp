// The headless host's log: a host usually runs with no terminal, so its
// standard output and standard error (and with them every log line) go to
// "headless.log" in the "logs" folder of the support folder, moved aside to
// "headless.log.1" once it reaches 5 MiB. The log names paths and commands,
// so it is this user's alone (0600) and never opened through a symbolic link.
//
// Every failure is silent: without the file the streams stay as they were.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/posix/fd.hpp"

namespace headless_log {

namespace fs = std::filesystem;

// A log of this size or larger is moved aside.
inline constexpr std::uint64_t rotate_at = 5'242'880;
// How often the "headless-log" thread looks at the size; between two looks
// the log may grow past the limit by whatever a minute brings.
inline constexpr std::chrono::seconds check_interval{60};

// <support folder>/logs/headless.log, whatever QUORVANE_DATA_DIR says; none
// without a home folder.
std::optional<fs::path> log_path();

// Moves a log of rotate_at bytes or more to "<path>.1" (replacing an older
// one; a failed rename is ignored), then opens the path for appending,
// created 0600 when missing; an existing file is narrowed to 0600. Not
// followed through a symbolic link, and refused when it is not a regular
// file. An invalid descriptor on failure.
platform::posix::UniqueFd open_rotated(const fs::path& path);

// Points standard output and standard error at the descriptor, then closes it.
void redirect_std(platform::posix::UniqueFd fd);

// One look of the thread: when the log's size reads as rotate_at or more,
// open_rotated and redirect_std. Whether the streams were moved.
bool rotate_if_due(const fs::path& path);

// Creates the logs folder, opens the log, points the standard streams at it
// and starts the detached thread "headless-log" that keeps rotating it.
// The log's path, or none when any step failed.
std::optional<fs::path> install();

}  // namespace headless_log
