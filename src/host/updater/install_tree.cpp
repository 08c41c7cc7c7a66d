// Finding, checking and swapping install trees.
#include "host/updater/install_tree.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "shared/host_files/host_files.hpp"

namespace updater::install_tree {

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

// Both paths must exist. The call is its own inverse: repeating it with the same arguments puts
// both back, which is how `swap` undoes it.
bool exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

bool in_app_bundle(const fs::path& exe) {
  return host_files::app_bundle_of(exe).has_value();
}

fs::path running_app(const fs::path& exe) {
  if (auto tree = host_files::app_bundle_of(exe)) return *tree;
  return exe;
}

fs::path executable_of(const fs::path& app, bool tree) {
  return tree ? app / kExecutableName : app;
}

fs::path old_of(const fs::path& app) {
  // Added to the full path, so the old app stays in the same folder and moving it aside is a plain
  // rename.
  return fs::path(app.string() + ".old");
}

base::Result<fs::path> only_app(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return base::fail(error.message());
  std::optional<fs::path> found;
  std::size_t count = 0;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    // is_directory follows links, so a link to a folder would pass it; is_symlink rules that out.
    if (!it->is_directory(entry_error) || it->is_symlink(entry_error) || entry_error) continue;
    found = it->path();
    ++count;
  }
  // A failed increment also ends the loop, by turning the iterator into the end. Without this
  // check a folder read only in part could count as holding exactly one app.
  if (error) return base::fail(error.message());
  if (count != 1) return base::fail("the update archive does not hold exactly one app");
  return *found;
}

// Takes no lock itself; install_update holds files_lock around it.
base::Result<void, CheckError> swap(const fs::path& running, const fs::path& replacement) {
  const fs::path old = old_of(running);
  std::error_code ignored;
  // An earlier old tree has to go first, since a rename cannot replace a folder that is not empty.
  fs::remove_all(old, ignored);
  if (exchange(replacement, running)) {
    // The new app is in place; the old one now sits at the replacement's
    // name and goes aside. When it cannot, the exchange is undone.
    if (::rename(replacement.c_str(), old.c_str()) == 0) return {};
    // Kept before the undo, whose own system call may overwrite errno.
    std::string cause = errno_text();
    (void)exchange(replacement, running);
    return CheckError{"the running app could not be moved aside", cause};
  }
  // A file system without the exchange: two renames, with the running app
  // moved back when the second fails.
  if (::rename(running.c_str(), old.c_str()) != 0) {
    return CheckError{"the running app could not be moved aside", errno_text()};
  }
  // The running app had to move away first: a tree cannot be renamed onto another that still has
  // files in it.
  if (::rename(replacement.c_str(), running.c_str()) != 0) {
    std::string cause = errno_text();
    (void)::rename(old.c_str(), running.c_str());
    return CheckError{"the new app could not be put in place", cause};
  }
  return {};
}

locks::Mutex<std::monostate>& files_lock() {
  // Created on first use and shared by every caller in the process.
  static locks::Mutex<std::monostate> lock{"update files"};
  return lock;
}

void remove_leftovers(const fs::path& app) {
  auto held = files_lock().lock();
  std::error_code ignored;
  fs::remove_all(old_of(app), ignored);
  // An app given as a bare name has no parent path, so no staging folder is looked for.
  if (app.has_parent_path()) fs::remove_all(app.parent_path() / kStagingName, ignored);
}

}  // namespace updater::install_tree
