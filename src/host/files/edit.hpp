// Renaming an entry and making a new folder, with names from clients that
// must pass the name check; an existing entry is never replaced. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "shared/base/result.hpp"

namespace files {

// Gives the entry at `path` the checked `new_name` in the same folder.
// Errors: those of validate_name, "Cannot rename the filesystem root.",
// "\"{}\" already exists." (anything there, a dangling link included),
// "Could not rename {}".
base::Result<void> rename_entry(const std::filesystem::path& path, std::string_view new_name);

// Makes the folder `name` in `folder` (0777 less the file-creation mask).
// Errors: those of validate_name, "\"{}\" already exists.", "Could not
// create folder: {}".
base::Result<void> create_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace files
