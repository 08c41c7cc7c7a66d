// Paths from clients made canonical before the host acts on them: absolute,
// with every symbolic link and "." or ".." resolved, so that what is copied,
// moved or listed is the object the user chose and errors name it plainly.
// Stateless; any thread.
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

}  // namespace paths
