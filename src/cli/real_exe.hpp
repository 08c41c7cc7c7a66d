// Making the command line run from the application's real executable: a
// `quorvane` reached through a link in a folder on the PATH becomes the file
// the link leads to, so that everything that looks at the running executable
// (where the application is installed, what an update replaces) sees the
// application itself and not the link.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace cli::real_exe {

// The executable to become: the canonical path when both paths are known
// and differ component by component; nothing otherwise.
std::optional<std::filesystem::path> replacement(
    const std::optional<std::filesystem::path>& running,
    const std::optional<std::filesystem::path>& canonical);

// Replaces the process image with the canonical executable, with "quorvane"
// as its program name and `args` after it, when replacement() says so.
// Returns when there is nothing to replace or the replacement failed; either
// way the command runs in this process and nothing is said.
void become_real_executable(std::span<const std::string> args);

}  // namespace cli::real_exe
