// Whole-file replacement of the state file. The file holds the host secret,
// push tokens and grants, so everything created here is private to the user
// (files 0600, new folders 0700), and it is flushed before and after the
// rename, so neither a kill nor a power loss leaves a torn or empty file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace store::durable {

// The temporary file of a save: the whole path followed by ".tmp".
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes`: creates missing parent folders
// (0700, each flushed into the folder above it), removes a leftover
// "<path>.tmp" (a symbolic link included), writes "<path>.tmp" (created 0600
// without following a symbolic link, its mode forced to 0600), flushes it, renames it over `path`
// and flushes the folder. Errors: "could not create <folder>: <error>", "could not write
// <path>.tmp: <error>", "could not write <path>: <error>".
base::Result<void> write(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` in place (created or truncated, 0600, no symbolic
// link followed) and flushes it and its folder. Error: "could not write
// <path>: <error>".
base::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` and flushes the folder, so that the new entry
// outlives a power loss. Error: "could not write <to>: <error>".
base::Result<void> rename_flushed(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Keeps the bytes of a file that does not read beside it, before anything
// replaces it: a private copy at "<path>.corrupt-<now_ms>", whose path is
// returned. Error: as `write_private`'s.
base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& path,
                                               std::string_view bytes, std::int64_t now_ms);

// The largest file `read` takes in. The state document holds settings and
// records, far below this; a larger file is not one the host wrote, and
// reading it whole would take the host's memory.
inline constexpr std::size_t max_read_bytes = 64u << 20;

// Reads the whole file: its bytes, none when it does not exist, or an error
// for every other failure: "could not read <path>: <error>", "<path> is not
// a regular file" (a FIFO, a device, a socket; opened without blocking) and
// "<path> is larger than 64 MiB, more than this file ever holds".
base::Result<std::optional<std::string>> read(const std::filesystem::path& path);

// The calls that make a write durable, replaceable so that a test can watch
// their order or make one fail as a full or failing disk would. Swap them
// only while no write runs.
struct SystemCalls {
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
SystemCalls& system_calls();

}  // namespace store::durable
