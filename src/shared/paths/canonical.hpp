// Paths from clients made canonical before the host acts on them: absolute,
// with every symbolic link and "." or ".." resolved, so that what is copied,
// moved or listed is the object the user chose and errors name it plainly.
// An entry that is acted on itself (renamed, moved, trashed) keeps its own
// name: only the folder that holds it is resolved, so a symbolic link is the
// link and never what it points to. Stateless; any thread.
#pragma once

#include <filesystem>

#include "shared/base/result.hpp"

namespace paths {

// The canonical form of a folder. A text converts to the path of its bytes.
// Errors: "The desktop folder does not exist: {}" (the path as given, then
// the system's reason) and "The desktop path is not a folder.".
base::Result<std::filesystem::path> canonical_directory(const std::filesystem::path& path);

// The canonical form of any existing path. Error: "This path does not
// exist: {}" (the path as given, then the system's reason).
base::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The canonical folder holding the entry, joined with the entry's own name:
// a symbolic link, live or dangling, stays the link. The entry itself must
// exist (its own metadata, links not followed). A path ending in "." or ".."
// names a folder by position, not an entry by name, and is resolved whole.
// Error: "This path does not exist: {}" (the path as given, then the
// system's reason).
base::Result<std::filesystem::path> canonical_entry(const std::filesystem::path& path);

}  // namespace paths
