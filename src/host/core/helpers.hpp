// Finding the companion executables that ship beside the host (the gate,
// the overlay node): named by a variable, placed in a folder a variable
// names, or found in the install tree around the running executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::helpers {

// What a lookup depends on, so that it can be checked without the process's
// own environment and executable.
struct CompanionPlaces {
  std::optional<std::string> executable;  // the value of the executable's variable
  std::optional<std::string> folder;      // the value of the folder's variable
  std::optional<std::filesystem::path> running_exe;
};

// The executable's variable as it stands, else the folder's variable joined
// with `file`, else the first regular file among <dir>/<file> and
// <dir>/<file>/<file> for <dir> the running executable's folder, its
// "resources" subfolder and "Resources" in its parent; none when nothing is
// found.
std::optional<std::filesystem::path> find_companion(std::string_view file,
                                                    const CompanionPlaces& places);

// The same from this process's environment and executable. Any thread.
std::optional<std::filesystem::path> bundled_binary(std::string_view file,
                                                    std::string_view executable_variable,
                                                    std::string_view folder_variable);

}  // namespace core::helpers
