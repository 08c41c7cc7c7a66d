// The zsh startup wrappers: zsh reads its startup files from ZDOTDIR, so a
// session's zsh gets a folder whose files first run the user's own files and
// then add the prompt hooks (and a launcher's run-once code).
#include <mutex>

#include "host/shells/hooks.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"

namespace shells {

// The wrapper points ZDOTDIR at the user's folder while the user's file runs, then saves whatever
// value that file left, so a ZDOTDIR set in .zshenv is honoured by the later files. The last line
// must put the wrapper folder back: zsh looks up ZDOTDIR again for each startup file and would
// otherwise never reach the .zshrc written here.
std::string zsh_startup_wrapper(std::string_view name) {
  const std::string n(name);
  return "# Quorvane: runs your own " + n +
         ", then its .zshrc adds the prompt markers.\n"
         "__quorvane_zdotdir=$ZDOTDIR\n"
         "ZDOTDIR=${QUORVANE_USER_ZDOTDIR:-$HOME}\n"
         "[[ -r $ZDOTDIR/" +
         n + " ]] && builtin . $ZDOTDIR/" + n +
         "\n"
         "QUORVANE_USER_ZDOTDIR=$ZDOTDIR\n"
         "ZDOTDIR=$__quorvane_zdotdir\n";
}

// Relies on __quorvane_zdotdir, which the earlier wrappers set, and leaves ZDOTDIR on the user's
// side, since no further wrapper follows. HISTFILE is corrected before the user's .zshrc runs, so
// a choice made there still wins.
std::string zshrc_wrapper() {
  // Control characters in the reported command line become spaces, as a BEL or ESC among them
  // would end the escape sequence early. The launch hook takes itself off precmd_functions before
  // its eval, so it runs once even if the code fails, and QUORVANE_LAUNCH is unset so that child
  // processes do not inherit it.
  return "# Quorvane: runs your own .zshrc, then adds the prompt markers.\n"
         "[[ $HISTFILE == $__quorvane_zdotdir/.zsh_history ]] && "
         "HISTFILE=${QUORVANE_USER_ZDOTDIR:-$HOME}/.zsh_history\n"
         "ZDOTDIR=${QUORVANE_USER_ZDOTDIR:-$HOME}\n"
         "[[ -r $ZDOTDIR/.zshrc ]] && builtin . $ZDOTDIR/.zshrc\n"
         "if [[ $ZDOTDIR == $HOME && -z $QUORVANE_KEEP_ZDOTDIR ]]; then\n"
         "  builtin unset ZDOTDIR\n"
         "fi\n"
         "builtin unset QUORVANE_USER_ZDOTDIR QUORVANE_KEEP_ZDOTDIR __quorvane_zdotdir\n"
         "__quorvane_precmd() {\n"
         "  builtin print -rn -- $'\\e]133;D\\a\\e]133;A\\a\\e]9;9;'\"$PWD\"$'\\a'\n"
         "}\n"
         "__quorvane_preexec() {\n"
         "  builtin print -rn -- $'\\e]633;E;'\"${1//[[:cntrl:]]/ }\"$'\\a\\e]133;C\\a'\n"
         "}\n"
         "precmd_functions=(__quorvane_precmd $precmd_functions)\n"
         "preexec_functions=(__quorvane_preexec $preexec_functions)\n"
         "if [[ -n $QUORVANE_LAUNCH ]]; then\n"
         "  __quorvane_launch=$QUORVANE_LAUNCH\n"
         "  builtin unset QUORVANE_LAUNCH\n"
         "  __quorvane_launch_once() {\n"
         "    precmd_functions=(${precmd_functions:#__quorvane_launch_once})\n"
         "    builtin eval \"$__quorvane_launch\"\n"
         "    builtin print -rn -- $'\\e]6973;launched;'\"$?\"$'\\a'\n"
         "  }\n"
         "  precmd_functions=(__quorvane_launch_once $precmd_functions)\n"
         "fi\n";
}

// Stops at the first file that fails and returns its error, leaving the files already written in
// place.
base::Result<void> write_zdotdir(const std::filesystem::path& folder) {
  for (const char* name : {".zshenv", ".zprofile"}) {
    auto written = host_files::replace_file_atomically(folder / name, zsh_startup_wrapper(name));
    if (!written) return written;
  }
  return host_files::replace_file_atomically(folder / ".zshrc", zshrc_wrapper());
}

namespace unix {

const std::optional<std::filesystem::path>& zsh_dotdir() {
  // The static runs its initialiser once, even with several threads calling; a failure is kept
  // too, so later calls return nullopt without trying again.
  static const std::optional<std::filesystem::path> made =
      []() -> std::optional<std::filesystem::path> {
    const auto support = host_files::app_support_dir();
    if (!support) return std::nullopt;
    const auto folder = *support / "shell-hooks" / "zsh";
    if (!write_zdotdir(folder)) return std::nullopt;
    return folder;
  }();
  return made;
}

}  // namespace unix
}  // namespace shells
