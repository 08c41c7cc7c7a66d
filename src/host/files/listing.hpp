// What a folder holds, as the files panel shows it: one entry per item
// (folders first, then by lower-cased name) and the folder's parent to go up
// to. Reads only; any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "shared/base/result.hpp"
#include "shared/models/files.hpp"

namespace files {

// The listing of `folder`, which callers pass in canonical form. An entry
// whose own metadata (links not followed) cannot be read is left out; a link
// is never a folder, whatever it points to. Error: "Could not read folder:
// {}".
base::Result<models::FileListing> list_directory(const std::filesystem::path& folder);

// The sub-folders of `folder` (canonical), as the folder picker offers them:
// entries that are folders themselves (a link to a folder is not), by
// lower-cased name. Error: "Could not read desktop folder: {}".
base::Result<models::DirectoryListing> list_subfolders(const std::filesystem::path& folder);

// The names in `folder` as text (invalid UTF-8 replaced); a folder that
// cannot be read counts as empty.
std::set<std::string> existing_names_in(const std::filesystem::path& folder);

}  // namespace files
