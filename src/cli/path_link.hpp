// `path add|remove|status`: makes `quorvane` work in any new terminal with a
// symbolic link named `quorvane` to the running executable in a folder on the
// PATH, and a marked block at the top of ~/.zshenv and ~/.bashrc that puts
// that folder on every zsh's and every interactive bash's PATH. The entry follows the link back to
// the real executable, so the link may point into the install tree. No host is needed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/output.hpp"
#include "shared/base/result.hpp"

namespace cli::path_link {

namespace fs = std::filesystem;

inline constexpr std::string_view link_name = "quorvane";
inline constexpr std::string_view begin_marker = "# >>> quorvane path >>>";
inline constexpr std::string_view end_marker = "# <<< quorvane path <<<";

// The user's home, the running executable, and the folders shared by every
// user that are tried before the home's own ".local/bin".
struct Places {
  fs::path home;
  fs::path exe;
  std::vector<fs::path> shared_folders;

  // The real ones; none when the home or the executable's path is unknown.
  static std::optional<Places> system();
  // Where links are looked for, in order of preference: the shared folders,
  // then the home's ".local/bin".
  std::vector<fs::path> candidates() const;
  fs::path home_folder() const { return home / ".local" / "bin"; }
};

// The links to this executable in the candidate folders, in candidate order.
std::vector<fs::path> links(const Places& places);

// The three lines of the block for a folder.
std::string path_block(const fs::path& folder);

// The home's startup files that carry the block, links followed.
inline constexpr const char* path_block_files[] = {".zshenv", ".bashrc"};

// Writes the block for `folder` at the top of each of the home's
// `path_block_files`, or removes it when there is no folder; a file left
// with only white space is deleted.
base::Result<void> update_path_block(const fs::path& home, const std::optional<fs::path>& folder);

// The command: exit code 0 or 1. `places` none: the home or the executable
// could not be found.
int run(PathAction action, bool json, const std::optional<Places>& places, CliOutput& out);

}  // namespace cli::path_link
