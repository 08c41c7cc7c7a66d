// The PowerShell hook script and the cmd macro file: a PowerShell or cmd
// started inside a session (by the session itself or by hand in any hooked
// shell) reports its prompt like the other shells.
#include "host/shells/hooks.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"

namespace shells {

std::string powershell_quote(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::optional<std::string> cmd_safe_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!host_files::is_utf8(bytes)) return std::nullopt;
  if (bytes.find_first_of(" \"%&^()") != std::string::npos) return std::nullopt;
  return bytes;
}

std::string shell_hook_env(const std::filesystem::path& hook_script, std::string_view macro_path) {
  const std::string boot =
      "$env:QUORVANE_CMD_MACROS='" + powershell_quote(macro_path) + "'; " +
      "$env:QUORVANE_SHELL_HOOK='" + powershell_quote(host_files::path_text(hook_script)) +
      "'; if ([System.IO.File]::Exists($env:QUORVANE_SHELL_HOOK)) { Invoke-Expression "
      "([System.IO.File]::ReadAllText($env:QUORVANE_SHELL_HOOK)) }";
  std::string text;
  for (const char* name : {"pwsh", "pwsh.exe", "powershell", "powershell.exe"}) {
    const std::string n = name;
    text += n + "=if [$1]==[] (" + n + " -NoExit -Command \"" + boot + "\") else " + n + " $*\r\n";
  }
  text += "sudo=if /i [$1$2]==[pwsh] (sudo.exe pwsh -NoExit -Command \"" + boot +
          "\") else if /i [$1$2]==[powershell] (sudo.exe powershell -NoExit -Command \"" + boot +
          "\") else if /i [$1$2]==[cmd] (sudo.exe cmd /k prompt %PROMPT%) else sudo.exe $*\r\n";
  return text;
}

namespace nested {

std::optional<HookFiles> make_hook_files(const std::filesystem::path& folder) {
  HookFiles files;
  files.shell_hook = folder / "quorvane-hook.ps1";
  if (!host_files::replace_file_atomically(files.shell_hook, powershell_script()))
    return std::nullopt;
  // The cmd macro file is joined to the folder with a backslash, a separator
  // only cmd understands; cmd does not run on this system, and here that name
  // would be a stray file beside the folder. So no macro file is written and
  // QUORVANE_CMD_MACROS stays unset, as it does for any folder that is not
  // safe for cmd.
  return files;
}

const std::optional<HookFiles>& hook_files() {
  static const std::optional<HookFiles> made = []() -> std::optional<HookFiles> {
    const auto support = host_files::app_support_dir();
    if (!support) return std::nullopt;
    return make_hook_files(*support / "shell-hooks");
  }();
  return made;
}

}  // namespace nested
}  // namespace shells
