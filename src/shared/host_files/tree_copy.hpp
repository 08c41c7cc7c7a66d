// Copying an install tree the way the keeper needs it: folders, regular
// files and symbolic links, each with its mode and modification time, links
// kept as links. Anything else (a socket, a device) stops the copy.
#pragma once

#include <filesystem>

#include "shared/base/result.hpp"

namespace host_files {

// Copies the folder `from` to `to`, which must not exist yet. On failure the
// partial copy is left for the caller to remove.
base::Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace host_files
