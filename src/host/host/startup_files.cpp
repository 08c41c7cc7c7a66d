/*
 * Points outdated shell startup blocks at the current executable: the overload without arguments
 * finds the home folder and executable, the other checks, rewrites and logs.
 */
#include "host/host/startup_files.hpp"

#include <string>

#include "shared/debug/log.hpp"
#include "shared/paths/paths.hpp"
#include "shared/shell_integration/shell_integration.hpp"

namespace host {

void refresh_startup_files(const std::filesystem::path& home, std::string_view exe) {
  const auto installed = shell_integration::installed(home, exe);
  // Leaving before repoint means a start with no block, or none outdated, writes and logs nothing.
  if (!installed.any || !installed.outdated) return;
  auto applied = shell_integration::repoint(home, exe);
  if (!applied) {
    debug::log("shell-integration", "could not update the startup files: " + applied.error());
    return;
  }
  debug::log("shell-integration",
             "pointed " + std::to_string(applied->size()) + " file(s) at " + std::string(exe));
}

void refresh_startup_files() {
  const auto home = paths::user_home();
  const auto exe = shell_integration::current_exe_text();
  if (!home || !exe) return;
  refresh_startup_files(*home, *exe);
}

}  // namespace host
