// The installed application on disk as the updater sees it. The running
// "app" is the install tree (the executable's folder when it holds the
// desktop entry, see host_files) or, for a loose executable, the executable
// alone. An update archive holds exactly one folder with the new
// "quorvane" in it; the swap puts that folder (or, for a loose executable,
// that file) where the running one is, keeping the old one beside it as
// "<name>.old" until the next clean-up.
#pragma once

#include <filesystem>
#include <variant>

#include "host/updater/manifest.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace updater::install_tree {

namespace fs = std::filesystem;

// The executable's name inside an install tree and inside an archive's app.
inline constexpr const char* kExecutableName = "quorvane";

// The staging folder's name, beside the running app.
inline constexpr const char* kStagingName = ".quorvane-update";

// Whether the executable runs from an install tree.
bool in_app_bundle(const fs::path& exe);

// The running app for the executable: its install tree, or the executable
// itself when it lies in none.
fs::path running_app(const fs::path& exe);

// The executable of a running app: "quorvane" in a tree, else the app itself.
fs::path executable_of(const fs::path& app, bool tree);

// `path` with ".old" appended to its name.
fs::path old_of(const fs::path& app);

// The single folder among the entries of `folder` (links and other entries
// do not count). Error "the update archive does not hold exactly one app"
// when there is none or more than one; the system's error when the folder
// cannot be listed.
base::Result<fs::path> only_app(const fs::path& folder);

// Puts `replacement` where `running` is, on the same file system, and keeps
// the running one as old_of(running), removing an earlier one first. The
// two are exchanged in one step, so a working app is at `running` at every
// moment; then the old one is renamed aside. Errors: "the running app could
// not be moved aside", "the new app could not be put in place"; after
// either, `running` holds the running app as before.
base::Result<void, CheckError> swap(const fs::path& running, const fs::path& replacement);

// Removes old_of(app) and the staging folder beside it; failures are
// ignored (the next clean-up tries again).
void remove_leftovers(const fs::path& app);

// The running tree, its staging folder and the kept old tree are one set:
// an install holds this lock from its staging to its swap (and the rollback
// of a replacement that would not start), and the clean-up of leftovers
// holds it too, so a clean-up never removes the staging folder of an
// install in progress.
locks::Mutex<std::monostate>& files_lock();

}  // namespace updater::install_tree
