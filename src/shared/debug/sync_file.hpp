// A log file of this user's alone: appending one line, emptying it, moving it
// aside when full. The sync log and the host's per-session journals use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace debug::sync_file {

// The file is moved aside before a line is appended once it holds this much:
// enough for days of ordinary logging, small enough to read in an editor.
inline constexpr std::uint64_t rotate_at = 5u * 1024 * 1024;

void append(const std::filesystem::path& path, std::string_view line);
bool truncate(const std::filesystem::path& path);

}  // namespace debug::sync_file
