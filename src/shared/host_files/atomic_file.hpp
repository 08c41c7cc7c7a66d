// Replacing a file whole: the new bytes go to a temporary file beside the
// target, are flushed to disk, and are renamed over it, so a reader, a full
// disk or a kill never leaves the target empty or cut short. Each temporary
// name is created exclusively and holds the process id and a per-process
// counter, so two processes (or two threads) never write one temporary file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace host_files {

// mkdir -p in which every folder made is private to the user (0700): the
// host's folders hold its logs, runnable copies, hooks and state. Folders
// that exist keep their mode. Error: "create <folder>: <error>".
base::Result<void> make_private_folders(const std::filesystem::path& folder);

// Creates ".<name>.<pid>.<n><suffix>" beside `target` (which need not exist),
// writes `bytes` and flushes them to disk. The file gets exactly `mode` when
// one is given, else 0666 under the process's file mask. Errors read
// "write <temporary path>: <system error>".
base::Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target,
                                                      std::string_view bytes,
                                                      std::optional<mode_t> mode,
                                                      std::string_view suffix = ".tmp");

// The same with the content written by `fill` into the open temporary file
// before it is flushed: `fill` answers 0 when it wrote everything, else the
// errno of what failed.
base::Result<std::filesystem::path> fill_temp_beside(const std::filesystem::path& target,
                                                     const std::function<int(int fd)>& fill,
                                                     std::optional<mode_t> mode,
                                                     std::string_view suffix = ".tmp");

// Writes `bytes` to `path` unless it already holds exactly them: creates the
// parent folder when missing, writes a temporary file beside it and renames
// it over the path. A rename that fails still succeeds when the path now
// holds these bytes (another process wrote the same). Errors: "no parent
// directory", "create <folder>: <error>", "write <temporary>: <error>",
// "replace <path>: <error>".
base::Result<void> replace_file_atomically(const std::filesystem::path& path,
                                           std::string_view bytes);

// The same, keeping the mode of the file `path` resolves to when it exists
// (a new file gets 0666 under the file mask). Used for the user's own files.
base::Result<void> replace_file_keeping_mode(const std::filesystem::path& path,
                                             std::string_view bytes);

// Whether `path` holds exactly `bytes` (false when it cannot be read).
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes);

// The whole file, read through a close-on-exec descriptor. Errors read
// "read <path>: <system error>".
base::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Makes the rename of a file into `folder` durable; failures are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace host_files
