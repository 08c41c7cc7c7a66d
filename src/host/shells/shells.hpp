// Which shells the host offers and exactly how a session's shell starts:
// program, arguments, folder and environment, with the prompt hooks that make
// each kind of shell report its prompt, its command lines and its folder
// through escape sequences, and the run-once code of a user's launcher.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shells/hooks.hpp"
#include "platform/pty/pty.hpp"
#include "shared/models/shell.hpp"

namespace shells {

// A command as the pseudo-terminal layer runs it: `argv` is the program and
// its arguments, `env` the complete environment (the host's own with the
// command's changes) in ascending order of name, `cwd` the working folder.
using Command = platform::pty::Command;

// One row of the built-in shells: id, name, executable.
struct BuiltIn {
  const char* id;
  const char* name;
  const char* executable;
};

// The built-in shells in order of preference; each id is offered once.
const std::vector<BuiltIn>& built_in_shells();

// The shells of this computer, the user's login shell ($SHELL) first; never
// empty ("sh", /bin/sh as the last resort).
std::vector<models::ShellProfile> available_profiles();
// The same for a given $SHELL value and table (the seam tests use).
std::vector<models::ShellProfile> available_profiles(const std::optional<std::string>& shell_env,
                                                     const std::vector<BuiltIn>& table);

models::ShellProfile profile(std::string_view id, std::string_view name,
                             std::string_view executable,
                             const std::vector<std::string_view>& args);

// The text that selects the shell-specific handling: the launcher's shell id
// for a launcher, else the profile's id.
std::string kind_of(const models::ShellProfile& profile);

// What command_for reads of the host process, gathered once per call so the
// rules can be tested against any environment.
struct HostContext {
  std::map<std::string, std::string> env;  // the host's own environment
  std::optional<HookFiles> hooks;          // none when the hook files could not be made
  std::optional<std::filesystem::path> zsh_dotdir;
  std::optional<std::string> locale;  // the system locale ("en_US.UTF-8"), when known
};

// The host process as it is: its environment, the hook files and zsh
// wrappers (made once per process) and the system locale.
HostContext host_context(bool zsh);

Command command_for(const models::ShellProfile& profile, std::string_view folder);
Command command_for(const models::ShellProfile& profile, std::string_view folder,
                    const HostContext& host);

// The host's PROMPT_COMMAND without the layers this module adds, so a
// session inside a session carries exactly one layer of hooks.
std::optional<std::string> inherited_prompt_command(const std::optional<std::string>& value);

// The system's locale for LANG when the host has none: LC_ALL, LC_MESSAGES or
// LANG of the environment, else LANG of /etc/locale.conf or
// /etc/default/locale; its language_TERRITORY part followed by ".UTF-8".
// Computed once per process.
const std::optional<std::string>& system_locale();
// The rule for one value ("de_DE.ISO-8859-1@euro" gives "de_DE.UTF-8").
std::optional<std::string> locale_from(std::string_view value);

}  // namespace shells
