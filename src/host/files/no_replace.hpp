// Renaming that never replaces: the file operations only ever put an entry
// under a name that is free, and a name taken in the meantime must fail the
// rename rather than silently destroy what holds it.
#pragma once

#include <filesystem>

namespace files::detail {

// Renames `from` to `to` unless `to` exists (EEXIST then); 0 or an errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when anything, a dangling link included, is at `path`.
bool occupied(const std::filesystem::path& path);

}  // namespace files::detail
