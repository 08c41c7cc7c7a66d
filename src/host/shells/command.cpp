// How a session's shell is started: the common environment, the hooks of
// each kind of shell, and a launcher's run-once code.
#include <algorithm>

#include "host/shells/shells.hpp"

// Builds the argument list, environment and working folder a shell is started with. The
// two-argument command_for gathers the host's side into a HostContext; the three-argument one
// combines that with the profile. Variable changes collect in a map and extra arguments in a list,
// first for the kind of shell and then for a launcher, so the launcher step extends what the hook
// step left. Only at the end are the changes laid over a copy of the host's environment.
extern char** environ;

namespace shells {
namespace {

// The command line of the command about to run, then command start (bash PS0).
constexpr std::string_view command_report =
    "\x1b]633;E;$(HISTTIMEFORMAT= history 1 | sed 's/^ *[0-9][0-9]* *//')\x07\x1b]133;C\x07";
// Command end and prompt start.
constexpr std::string_view prompt_markers = "printf \"\\033]133;D\\007\\033]133;A\\007\"";
// Folder reports.
constexpr std::string_view folder_bash = "printf \"\\033]9;9;%s\\007\" \"$PWD\"";
constexpr std::string_view folder_git_bash =
    "printf \"\\033]9;9;%s\\007\" \"$(cygpath -w \"$PWD\" -C ANSI)\"";
constexpr std::string_view folder_wsl = "printf \"\\033]9;9;%s\\007\" \"$(wslpath -w \"$PWD\")\"";
// Tries wslpath, then cygpath, for a shell whose surroundings are not known beforehand; when
// neither works, the report carries an empty path. The space in "$( (" keeps the shell from
// reading an arithmetic expansion.
constexpr std::string_view folder_launcher =
    "printf \"\\033]9;9;%s\\007\" \"$( (wslpath -w \"$PWD\" || cygpath -w \"$PWD\" -C ANSI) "
    "2>/dev/null)\"";
// cmd prompt head and tail.
constexpr std::string_view cmd_prompt_head = "$e]133;D$e\\$e]133;A$e\\$e]9;9;$P$e\\";
constexpr std::string_view cmd_prompt_tail = "$e]133;B$e\\";
// Run-once code of a launcher.
constexpr std::string_view bash_run_once =
    "if [ -n \"${QUORVANE_LAUNCH-}\" ]; then __quorvane_launch=$QUORVANE_LAUNCH; unset "
    "QUORVANE_LAUNCH; "
    "eval \"$__quorvane_launch\"; printf '\\033]6973;launched;%d\\007' $?; fi";
constexpr std::string_view run_once_then =
    "eval \"$QUORVANE_LAUNCH\"; printf '\\033]6973;launched;%d\\007' $?; exec {shell}";
// The seventh passwd field is the login shell, used when SHELL is unset or empty.
constexpr std::string_view wsl_login_shell =
    "\"${SHELL:-$(getent passwd \"$(id -u)\" | cut -d: -f7)}\" -l";
// Continues the -Command script, hence the leading semicolon. The finally block reports a status
// even when the command throws, and 0 stands in while LASTEXITCODE holds no integer.
constexpr std::string_view powershell_run_once =
    "; try { Invoke-Expression $env:QUORVANE_LAUNCH } finally { $__qvCode = if "
    "($global:LASTEXITCODE -is "
    "[int]) { $global:LASTEXITCODE } else { 0 }; [Console]::Write([string][char]27 + "
    "']6973;launched;' + "
    "$__qvCode + [char]7) }";
// Run-once code for fish, run by -C after its startup files.
constexpr std::string_view fish_run_once =
    "if set -q QUORVANE_LAUNCH; set -l __quorvane_launch $QUORVANE_LAUNCH; set -e QUORVANE_LAUNCH; "
    "eval $__quorvane_launch; printf '\\033]6973;launched;%d\\007' $status; end";
// Run-once code for the POSIX shells, which then become the interactive shell.
constexpr std::string_view posix_run_once =
    "__quorvane_launch=$QUORVANE_LAUNCH; unset QUORVANE_LAUNCH; eval \"$__quorvane_launch\"; "
    "printf '\\033]6973;launched;%d\\007' $?; unset __quorvane_launch; exec {shell}";

// The endings inherited_prompt_command can strip. A folder report missing here would stay in the
// inherited value and run once more in each nested shell.
constexpr std::string_view folder_reports[] = {folder_bash, folder_git_bash, folder_wsl,
                                               folder_launcher};

bool is_posix_sh(std::string_view kind) {
  return kind == "sh" || kind == "dash" || kind == "ash" || kind == "ksh" || kind == "mksh";
}

// Replaces the first match only, which is enough for templates with a single "{shell}"; without a
// match the text comes back unchanged.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  if (auto at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<std::string> get(const std::map<std::string, std::string>& env,
                               const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// Empty entries are dropped: "a::b" gives "a" and "b". The min turns "no more colons" into the end
// of the text, so the last entry is taken and the next start ends the loop.
std::vector<std::string> split_entries(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start) entries.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ':';
    out += entry;
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The size test must come first, or the subtraction would wrap for a text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The order of markers, inherited command and report is the one inherited_prompt_command takes
// apart; change both together.
std::string prompt_command(const std::optional<std::string>& inherited, std::string_view report) {
  std::string out(prompt_markers);
  out += ";";
  if (inherited && !inherited->empty()) out += *inherited + ";";
  out += report;
  return out;
}

}  // namespace

// Recovers the user's own PROMPT_COMMAND from a value that outer sessions may have wrapped, so
// nesting does not pile up reports. Each pass removes one layer: markers;foo;report becomes "foo",
// which no longer starts with the markers and is returned. A layer holding nothing but a report
// gives none. The loop ends because each further pass works on a shorter text.
std::optional<std::string> inherited_prompt_command(const std::optional<std::string>& value) {
  std::optional<std::string> current = value;
  for (;;) {
    if (!current || current->empty()) return std::nullopt;
    std::string_view rest = *current;
    if (!starts_with(rest, prompt_markers)) return current;
    rest.remove_prefix(prompt_markers.size());
    if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
    for (std::string_view report : folder_reports) {
      if (rest == report) return std::nullopt;
      const std::string tail = ";" + std::string(report);
      if (ends_with(rest, tail)) {
        rest.remove_suffix(tail.size());
        break;
      }
    }
    // The new string is built before the assignment, because rest still points into the buffer of
    // current.
    current = std::string(rest);
  }
}

HostContext host_context(bool zsh) {
  HostContext host;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    const std::size_t equals = line.find('=');
    // Splitting at the first '=' keeps any later ones in the value; entries without a name are
    // skipped.
    if (equals == std::string_view::npos || equals == 0) continue;
    host.env.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  host.hooks = nested::hook_files();
  if (zsh) host.zsh_dotdir = unix::zsh_dotdir();
  host.locale = system_locale();
  return host;
}

Command command_for(const models::ShellProfile& profile, std::string_view folder) {
  return command_for(profile, folder, host_context(kind_of(profile) == "zsh"));
}

Command command_for(const models::ShellProfile& profile, std::string_view folder,
                    const HostContext& host) {
  const std::string kind = kind_of(profile);
  std::vector<std::string> args = profile.args;
  std::map<std::string, std::string> changes;

  // The environment every shell gets.
  changes["TERM_PROGRAM"] = "Quorvane";
  changes["COLORTERM"] = "truecolor";
  changes["TERM"] = "xterm-256color";
  if (host.hooks) {
    changes["QUORVANE_SHELL_HOOK"] = host.hooks->shell_hook.string();
    if (host.hooks->cmd_macros) changes["QUORVANE_CMD_MACROS"] = *host.hooks->cmd_macros;
  }

  // The hooks of each kind of shell.
  const auto inherited = inherited_prompt_command(get(host.env, "PROMPT_COMMAND"));
  if (kind == "zsh") {
    if (host.zsh_dotdir) {
      // ZDOTDIR is about to point at the wrapper folder, so the user's own value is kept under
      // another name first. An empty value counts as unset.
      if (auto own = get(host.env, "ZDOTDIR"); own && !own->empty()) {
        changes["QUORVANE_USER_ZDOTDIR"] = *own;
        changes["QUORVANE_KEEP_ZDOTDIR"] = "1";
      }
      changes["ZDOTDIR"] = host.zsh_dotdir->string();
    }
  } else if (kind == "bash" || kind == "git-bash" || kind == "wsl") {
    changes["PS0"] = command_report;
    const std::string_view report = kind == "bash"       ? folder_bash
                                    : kind == "git-bash" ? folder_git_bash
                                                         : folder_wsl;
    changes["PROMPT_COMMAND"] = prompt_command(inherited, report);
    if (kind == "wsl") {
      std::vector<std::string> entries;
      // Duplicates are dropped by their full text, so "A" and "A/u" both stay.
      for (auto& entry : split_entries(get(host.env, "WSLENV").value_or(""))) {
        if (std::find(entries.begin(), entries.end(), entry) == entries.end())
          entries.push_back(entry);
      }
      for (const char* added : {"PROMPT_COMMAND/w", "PS0/w"}) {
        if (std::find(entries.begin(), entries.end(), added) == entries.end())
          entries.emplace_back(added);
      }
      changes["WSLENV"] = joined(entries);
    }
  } else if (kind == "pwsh" || kind == "powershell") {
    // PowerShell takes everything after -Command as script, so this must stay the last argument;
    // the launcher step also appends its code to it.
    args.insert(args.end(), {"-NoExit", "-Command", nested::powershell_script()});
  } else if (kind == "cmd") {
    changes["PROMPT"] = std::string(cmd_prompt_head) + get(host.env, "PROMPT").value_or("$P$G") +
                        std::string(cmd_prompt_tail);
    if (host.hooks && host.hooks->cmd_macros) {
      std::error_code error;
      // With the error code, a failed lookup counts as a missing file instead of throwing.
      if (std::filesystem::exists(*host.hooks->cmd_macros, error)) {
        args.insert(args.end(), {"/k", "doskey", "/macrofile=" + *host.hooks->cmd_macros});
      }
    }
  }

  // A launcher's command line runs once in the new shell and reports its status.
  if (profile.launcher) {
    // The command line travels in a variable, so the run-once code does not have to quote it for
    // each shell.
    changes["QUORVANE_LAUNCH"] = profile.launcher->command;
    const std::string kind_prompt_command = get(changes, "PROMPT_COMMAND").value_or("");
    // Set for every kind of shell, so that a bash started further down by the launcher's command
    // inherits the reports.
    if (!changes.count("PS0")) changes["PS0"] = command_report;
    if (!changes.count("PROMPT_COMMAND")) {
      changes["PROMPT_COMMAND"] = prompt_command(inherited, folder_launcher);
    }
    std::vector<std::string> entries =
        split_entries(get(changes, "WSLENV").value_or(get(host.env, "WSLENV").value_or("")));
    for (const char* name : {"PROMPT_COMMAND", "PS0", "QUORVANE_LAUNCH"}) {
      // Compares only the name before the slash, so an inherited "PS0/p" counts as present and
      // keeps its flag.
      const bool present = std::any_of(
          entries.begin(), entries.end(),
          [&](const std::string& entry) { return entry.substr(0, entry.find('/')) == name; });
      if (!present) entries.push_back(std::string(name) + "/u");
    }
    changes["WSLENV"] = joined(entries);

    if (kind == "bash") {
      // Runs at the first prompt, after bash's startup files. The code unsets QUORVANE_LAUNCH, so
      // later prompts skip it and run only the hooks.
      changes["PROMPT_COMMAND"] = std::string(bash_run_once) + ";" + kind_prompt_command;
    } else if (kind == "git-bash") {
      args.insert(args.end(), {"-c", replaced(run_once_then, "{shell}", "bash --login -i")});
    } else if (kind == "wsl") {
      args.insert(args.end(),
                  {"-e", "sh", "-c", replaced(run_once_then, "{shell}", wsl_login_shell)});
    } else if (kind == "pwsh" || kind == "powershell") {
      if (!args.empty()) args.back() += powershell_run_once;
    } else if (kind == "cmd") {
      // When the arguments already open with /k for the macro file, the launcher's command is
      // chained to that one with "&"; otherwise /k begins here.
      args.push_back(!args.empty() && args.front() == "/k" ? "&" : "/k");
      // cmd expands percent variables before a line runs. The caret hides errorlevel from that
      // first pass, and call parses the text again after the command has set it. With input from
      // nul, set /p just prints its text, without a line break.
      args.insert(args.end(), {"%QUORVANE_LAUNCH%", "&", "call", "set", "/p",
                               "=\x1b]6973;launched;%^errorlevel%\x07<nul"});
    } else if (kind == "fish") {
      args.insert(args.end(), {"-C", std::string(fish_run_once)});
    } else if (is_posix_sh(kind)) {
      // The shell runs the command line, then becomes the interactive shell
      // the profile describes.
      std::string shell = single_quoted(profile.executable);
      for (const auto& arg : profile.args) shell += " " + single_quoted(arg);
      // Replaces the arguments instead of adding to them, since the profile's own are already in
      // the exec: /bin/dash with -i ends in exec '/bin/dash' '-i'.
      args = {"-c", replaced(posix_run_once, "{shell}", shell)};
    }
  }

  std::map<std::string, std::string> env = host.env;
  env.erase("XPC_SERVICE_NAME");
  env.erase("XPC_FLAGS");
  // Presence alone counts, so even an empty LANG keeps the system locale out.
  const bool has_locale = host.env.count("LANG") || host.env.count("LC_ALL") ||
                          host.env.count("LC_CTYPE") || changes.count("LANG") ||
                          changes.count("LC_ALL") || changes.count("LC_CTYPE");
  if (!has_locale && host.locale) changes["LANG"] = *host.locale;
  for (auto& [name, value] : changes) env[name] = value;

  Command command;
  command.argv.reserve(args.size() + 1);
  command.argv.push_back(profile.executable);
  for (auto& arg : args) command.argv.push_back(std::move(arg));
  std::string_view cwd = folder;
  // Drops the four-character prefix of an extended Windows path: \\?\C:\work becomes C:\work.
  if (starts_with(cwd, "\\\\?\\")) cwd.remove_prefix(4);
  if (!cwd.empty()) command.cwd = std::string(cwd);
  command.env.assign(env.begin(), env.end());
  return command;
}

}  // namespace shells
