// The integration switch as the settings and the command line use it: the
// user's home folder and this executable's path.
#include <unistd.h>

#include <cstdlib>

#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"
#include "shared/paths/paths.hpp"
#include "shared/shell_integration/shell_integration.hpp"

namespace shell_integration {
std::optional<std::string> current_exe_text() {
  const auto exe = host_files::current_exe();
  if (!exe || exe->empty()) return std::nullopt;
  return host_files::path_text(*exe);
}

namespace {

// HOME set to an empty or relative path names no home folder: the startup
// files would otherwise be looked for, and written, in whatever folder the
// process happens to run in.
std::optional<std::filesystem::path> home_folder() {
  auto home = paths::user_home();
  if (!home || !home->is_absolute()) return std::nullopt;
  return home;
}

}  // namespace

Status status() {
  Status result;
  const auto home = home_folder();
  const auto exe = current_exe_text();
  if (!home || !exe) return result;
  const Installed found = installed(*home, *exe);
  result.enabled = found.any;
  for (const auto& file : found.files) result.files.push_back(host_files::path_text(file));
  return result;
}

base::Result<void> set(bool on) {
  const auto home = home_folder();
  if (!home) return base::fail("no home folder");
  const auto exe = current_exe_text();
  if (!exe) return base::fail("this app's path cannot be read");
  auto changed = apply(*home, *exe, on);
  if (!changed) return std::move(changed).take_error();
  return {};
}

}  // namespace shell_integration
