/*
 * Resolves a companion file to one path. bundled_binary gathers the two variables, and the running
 * executable when neither is set, into a CompanionPlaces. find_companion then decides from that
 * value and the file system, so a variable that is set settles the answer without probing the
 * disk.
 */
#include "host/core/helpers.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "shared/host_files/host_files.hpp"

namespace core::helpers {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_companion(std::string_view file, const CompanionPlaces& places) {
  if (places.executable) return fs::path(*places.executable);
  if (places.folder) return fs::path(*places.folder) / file;
  if (!places.running_exe) return std::nullopt;
  const fs::path dir = places.running_exe->parent_path();
  std::vector<fs::path> folders{dir, dir / "resources"};
  // A root folder is its own parent and a bare relative folder has an empty one. For
  // /opt/app/bin/host the third place is /opt/app/Resources.
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    folders.push_back(parent / "Resources");
  }
  for (const fs::path& folder : folders) {
    for (const fs::path& candidate : {folder / file, folder / file / file}) {
      // With the error code, a folder that can't be read counts as a miss instead of throwing.
      std::error_code error;
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> bundled_binary(std::string_view file, std::string_view executable_variable,
                                       std::string_view folder_variable) {
  CompanionPlaces places{variable(executable_variable), variable(folder_variable), std::nullopt};
  if (!places.executable && !places.folder) {
    if (auto exe = host_files::current_exe()) places.running_exe = *exe;
  }
  return find_companion(file, places);
}

}  // namespace core::helpers
