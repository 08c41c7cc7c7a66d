/*
 * Names the gate's state folder, from the environment or else under the app data directory, and
 * makes folders level by level. The two are separate steps: gate_dir does not call
 * make_private_folders.
 */
#include "host/gate_files/state_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shared/paths/paths.hpp"

namespace gate_files {

base::Result<std::filesystem::path> gate_dir() {
  if (const char* value = std::getenv(state_dir_variable); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
  if (auto data = paths::app_data_dir()) return *data / "gate";
  return base::fail(std::string(no_state_dir_error));
}

base::Result<void> make_private_folders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  const std::filesystem::path parent = folder.parent_path();
  // The recursion ends at a root, which is its own parent, or at a relative path's empty parent.
  if (!parent.empty() && parent != folder) {
    if (auto made = make_private_folders(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  // Saved before is_directory runs, which may change errno.
  int cause = errno;
  // Another process may have made the folder since the first check; that counts as success.
  if (cause == EEXIST) {
    if (std::filesystem::is_directory(folder, error)) return {};
    // Something else stands where a folder must be.
    cause = ENOTDIR;
  }
  return base::fail(std::generic_category().message(cause));
}

}  // namespace gate_files
