// Deleting the copies of other builds.
#include <string>
#include <system_error>
#include <vector>

#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"

namespace host_files {
namespace {

// A failure is only logged, so the caller goes on to the next path; a path already gone counts as
// removed.
void remove_logged(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    debug::log("host-files", debug::format("kept {} for now: {}", path.string(), error.message()));
  } else {
    debug::log("host-files", debug::format("removed {}", path.string()));
  }
}

}  // namespace

void remove_stale_copies(const std::optional<fs::path>& keep) {
  auto exe = current_exe();
  if (!exe) return;
  if (auto copies = host_copies_dir()) {
    remove_stale_copies(*copies, *exe, keep);
  } else {
    // The empty path skips the sweep of copies, yet the leftover beside the executable is still
    // handled.
    remove_stale_copies(fs::path(), *exe, keep);
  }
}

void remove_stale_copies(const fs::path& copies_dir, const fs::path& running_exe,
                         const std::optional<fs::path>& keep) {
  if (!copies_dir.empty()) {
    // A copy's folder is a direct child of the copies folder, so its key can be compared with an
    // entry's.
    const std::string running_key = exe_path_key(copy_folder_of(running_exe));
    const std::string kept_key = keep ? exe_path_key(copy_folder_of(*keep)) : std::string();
    std::error_code error;
    // Paths are gathered first so nothing is deleted while the folder is being read; after a read
    // error those already gathered still go.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(copies_dir, error), end; !error && it != end;
         it.increment(error)) {
      const std::string key = exe_path_key(it->path());
      if (key == running_key || (keep && key == kept_key)) continue;
      doomed.push_back(it->path());
    }
    for (const auto& path : doomed) remove_logged(path);
  }
  const fs::path old = running_exe.string() + ".old";
  std::error_code error;
  // The link itself is examined, so a dangling one is removed too.
  if (fs::exists(fs::symlink_status(old, error))) remove_logged(old);
}

}  // namespace host_files
