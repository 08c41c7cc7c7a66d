// Copying and moving entries into a folder, as the files panel asks for
// them. Each entry keeps its name, numbered when the target already holds it
// ("a (2).txt"); nothing in the target is ever replaced. A run stops at the
// first failure; entries handled before it stay where they went. A folder is
// never copied or moved into itself or below itself. Any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "shared/base/result.hpp"

namespace files {

// Copies `source` (a file, a link as a link, or a folder with all it holds)
// to `destination`, which must not exist. Errors: "Could not read {}",
// "Could not copy {}", "Could not create folder: {}", each with the
// system's reason, or the bare reason when a folder cannot be listed.
base::Result<void> copy_recursive(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);

// Copies each source into `target`. Errors: "Invalid source path." for a
// source without a name (the root), else those of copy_recursive.
base::Result<void> copy_entries(const std::vector<std::filesystem::path>& sources,
                                const std::filesystem::path& target);

// Moves each source into `target`: a rename on the same file system; across
// file systems a copy, flushed to disk, after which the source entries that
// were copied, and only they, are deleted. Errors: "Invalid source path.",
// "Could not move {}", "Could not find {}", "Could not delete {}".
base::Result<void> move_entries(const std::vector<std::filesystem::path>& sources,
                                const std::filesystem::path& target);

}  // namespace files
