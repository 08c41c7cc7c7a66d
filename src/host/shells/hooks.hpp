// The files some shells need for their prompt hooks, in the "shell-hooks"
// folder of the support folder: the zsh startup wrappers (zsh reads its
// startup files from ZDOTDIR), the PowerShell hook script and the cmd macro
// file. Also the launched marker, with which a launcher's run-once code
// reports the exit status of its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace shells {

struct HookFiles {
  std::filesystem::path shell_hook;       // the PowerShell hook script
  std::optional<std::string> cmd_macros;  // the cmd macro file, when written
};

namespace nested {

// Made once per process; later calls answer the first result. None without a
// support folder or when the hook script cannot be written.
const std::optional<HookFiles>& hook_files();

// Writes the hook script (and the macro file when the folder's path is safe
// for cmd) into `folder`; the work behind hook_files.
std::optional<HookFiles> make_hook_files(const std::filesystem::path& folder);

std::string powershell_script();

}  // namespace nested

namespace unix {

// The zsh wrapper folder, made once per process; none on failure.
const std::optional<std::filesystem::path>& zsh_dotdir();

}  // namespace unix

// The text of the cmd macro file for these paths (lines end in CR LF).
std::string shell_hook_env(const std::filesystem::path& hook_script, std::string_view macro_path);

// None when the path is not UTF-8 or holds a space, '"', '%', '&', '^', '(' or ')'.
std::optional<std::string> cmd_safe_path(const std::filesystem::path& path);

// Every "'" doubled, for a PowerShell single-quoted string.
std::string powershell_quote(std::string_view text);

// Writes ".zshenv", ".zprofile" and ".zshrc" into `folder`; the first failure is returned.
base::Result<void> write_zdotdir(const std::filesystem::path& folder);

// The file texts write_zdotdir writes.
std::string zsh_startup_wrapper(std::string_view name);  // ".zshenv" or ".zprofile"
std::string zshrc_wrapper();

inline constexpr std::string_view launched_prefix = "\x1b]6973;launched;";

struct LaunchedMarker {
  std::size_t start = 0;  // index of the marker's ESC
  std::int64_t status = 0;
  std::size_t end = 0;  // index just after its terminator
};

// The first complete launched marker in `text`; none when there is none yet.
std::optional<LaunchedMarker> parse_launched_marker(std::string_view text);

}  // namespace shells
