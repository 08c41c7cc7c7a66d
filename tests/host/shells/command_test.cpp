/*
 * Checks how a shell profile, a working folder and the host's environment become the command line
 * and environment of a new shell. Each test builds a HostContext, passes it to command_for and
 * compares the resulting arguments and variables with the exact shell text expected. That text
 * makes the shell print escape sequences around prompts and commands, and a launcher adds one more
 * that carries its exit status. The last tests cover the other end, finding that launcher marker
 * in output, and the hook script and macro texts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/shells/shells.hpp"
#include "host/shells/temp_dir.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// The backslashes are doubled so that the variable holds the characters \033 and \007; the shell's
// printf turns them into bytes each time the prompt command runs.
const std::string prompt_markers = "printf \"\\033]133;D\\007\\033]133;A\\007\"";
const std::string folder_bash = "printf \"\\033]9;9;%s\\007\" \"$PWD\"";
// Reports the folder as a Windows path, by wslpath or, where that fails, cygpath. Their error
// output is discarded, so a missing tool prints nothing on the terminal.
const std::string folder_launcher =
    "printf \"\\033]9;9;%s\\007\" \"$( (wslpath -w \"$PWD\" || cygpath -w \"$PWD\" -C ANSI) "
    "2>/dev/null)\"";
// Bash expands PS0 after reading a command and before running it, so history 1 is the command
// about to start. The emptied HISTTIMEFORMAT keeps time stamps out, and sed cuts the entry number:
// "  12  ls" becomes "ls".
const std::string command_report =
    "\x1b]633;E;$(HISTTIMEFORMAT= history 1 | sed 's/^ *[0-9][0-9]* *//')\x07\x1b]133;C\x07";
// Runs the launcher at the first prompt only. The variable is copied and unset before the eval, so
// neither later prompts nor the launched program see it, and $? in the printf is still the status
// of the eval.
const std::string bash_run_once =
    "if [ -n \"${QUORVANE_LAUNCH-}\" ]; then __quorvane_launch=$QUORVANE_LAUNCH; unset "
    "QUORVANE_LAUNCH; "
    "eval \"$__quorvane_launch\"; printf '\\033]6973;launched;%d\\007' $?; fi";

// The spec takes the command first and the base second, the reverse of this helper's parameters.
models::ShellProfile with_launcher(models::ShellProfile profile, std::string base,
                                   std::string command) {
  profile.launcher = models::LauncherSpec{std::move(command), std::move(base)};
  return profile;
}

// A map makes lookups by name easy, but of a name listed twice it would keep only the first value.
Env env_of(const shells::Command& command) {
  return Env(command.env.begin(), command.env.end());
}

// Leaves out the program itself; argv must not be empty, or the range would start past its end.
std::vector<std::string> args_of(const shells::Command& command) {
  return std::vector<std::string>(command.argv.begin() + 1, command.argv.end());
}

// A host with a hook script but no cmd macro file and no zsh wrapper folder. Tests that need those
// set them on the returned context.
shells::HostContext host(Env env) {
  shells::HostContext context;
  context.env = std::move(env);
  context.hooks = shells::HookFiles{"/support/shell-hooks/quorvane-hook.ps1", std::nullopt};
  context.locale = "en_GB.UTF-8";
  return context;
}

TEST(CommandFor, CommonEnvironment) {
  const auto profile = shells::profile("fish", "Fish", "/usr/bin/fish", {"-l"});
  const auto command = shells::command_for(
      profile, "\\\\?\\/home/me/project",
      host({{"PATH", "/bin"}, {"XPC_SERVICE_NAME", "x"}, {"XPC_FLAGS", "1"}, {"TERM", "dumb"}}));
  EXPECT_EQ(command.argv.at(0), "/usr/bin/fish");
  EXPECT_EQ(args_of(command), std::vector<std::string>{"-l"});
  EXPECT_EQ(command.cwd, "/home/me/project");
  // Checked on the command's own list, since the map built by env_of sorts whatever it is given.
  EXPECT_TRUE(std::is_sorted(command.env.begin(), command.env.end()));
  EXPECT_EQ(env_of(command),
            (Env{{"PATH", "/bin"},
                 {"TERM", "xterm-256color"},
                 {"TERM_PROGRAM", "Quorvane"},
                 {"COLORTERM", "truecolor"},
                 {"LANG", "en_GB.UTF-8"},
                 {"QUORVANE_SHELL_HOOK", "/support/shell-hooks/quorvane-hook.ps1"}}));

  // LANG is left alone when the host has a locale of its own.
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
    // With LC_ALL or LC_CTYPE set, no LANG may be added; with LANG itself set, the one entry is
    // the host's.
    const auto kept = shells::command_for(profile, "/", host({{name, "de_DE.UTF-8"}}));
    EXPECT_EQ(env_of(kept).count("LANG"), std::string(name) == "LANG" ? 1u : 0u) << name;
  }
  auto no_hooks = host({});
  no_hooks.hooks.reset();
  EXPECT_EQ(env_of(shells::command_for(profile, "/", no_hooks)).count("QUORVANE_SHELL_HOOK"), 0u);
}

// A shell started inside another inherits a PROMPT_COMMAND that is already wrapped. The wrapping
// must be peeled off, however many layers deep, before a new one is added, or each nesting level
// would report everything once more. Text that has the folder report at its end but no markers at
// its start is left whole, as the user's own.
TEST(CommandFor, InheritedPromptCommandKeepsOneLayer) {
  struct Case {
    std::optional<std::string> value, inherited;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"history -a", "history -a"},
      {prompt_markers + ";" + folder_bash, std::nullopt},
      {prompt_markers + ";history -a;" + folder_bash, "history -a"},
      {prompt_markers + ";" + prompt_markers + ";history -a;" + folder_bash + ";" + folder_bash,
       "history -a"},
      {prompt_markers + ";" + prompt_markers + ";" + folder_launcher + ";" + folder_bash,
       std::nullopt},
      {"history -a;" + folder_bash, "history -a;" + folder_bash},
  };
  for (const auto& c : cases) EXPECT_EQ(shells::inherited_prompt_command(c.value), c.inherited);

  const auto bash = shells::profile("bash", "Bash", "/bin/bash", {"-l"});
  const auto outer = shells::command_for(bash, "/", host({{"PROMPT_COMMAND", "history -a"}}));
  EXPECT_EQ(env_of(outer).at("PROMPT_COMMAND"), prompt_markers + ";history -a;" + folder_bash);
  EXPECT_EQ(env_of(outer).at("PS0"), command_report);
  // The full round trip: the outer shell's value is peeled to "history -a" and wrapped again,
  // giving the same string and not a longer one.
  const auto inner = shells::command_for(
      bash, "/", host({{"PROMPT_COMMAND", env_of(outer).at("PROMPT_COMMAND")}}));
  EXPECT_EQ(env_of(inner).at("PROMPT_COMMAND"), env_of(outer).at("PROMPT_COMMAND"));
}

// Zsh reads its startup files from ZDOTDIR, so pointing that at the wrapper folder puts the
// wrapper's files first. The user's own value moves to a second variable, which must stay absent
// when there was none.
TEST(CommandFor, ZshUsesTheWrapperFolder) {
  const auto zsh = shells::profile("zsh", "Zsh", "/bin/zsh", {"-l"});
  auto context = host({{"ZDOTDIR", "/home/me/.config/zsh"}});
  EXPECT_EQ(env_of(shells::command_for(zsh, "/", context)).at("ZDOTDIR"), "/home/me/.config/zsh")
      << "without the wrapper folder nothing changes";
  context.zsh_dotdir = "/support/shell-hooks/zsh";
  const auto command = shells::command_for(zsh, "/", context);
  EXPECT_EQ(env_of(command).at("ZDOTDIR"), "/support/shell-hooks/zsh");
  EXPECT_EQ(env_of(command).at("QUORVANE_USER_ZDOTDIR"), "/home/me/.config/zsh");
  EXPECT_EQ(env_of(command).at("QUORVANE_KEEP_ZDOTDIR"), "1");
  context.env.erase("ZDOTDIR");
  EXPECT_EQ(env_of(shells::command_for(zsh, "/", context)).count("QUORVANE_USER_ZDOTDIR"), 0u);
}

TEST(CommandFor, LaunchersByKind) {
  // In cmd, set /p with input from nul prints its text without waiting for a key. The caret keeps
  // errorlevel from being expanded when the line is first read; call expands it afterwards, when
  // the launched command has set it.
  const std::string launched_cmd = "=\x1b]6973;launched;%^errorlevel%\x07<nul";
  auto cmd_host = host({{"PROMPT", "$G"}});
  test_pty::TempDir dir;
  const auto macros = (dir / "cmdmacro.txt").string();
  test_pty::write_file(macros, "x");
  cmd_host.hooks->cmd_macros = macros;
  const auto cmd = shells::command_for(
      with_launcher(shells::profile("cmd", "cmd", "cmd.exe", {}), "cmd", "make test"), "/",
      cmd_host);
  EXPECT_EQ(args_of(cmd), (std::vector<std::string>{"/k", "doskey", "/macrofile=" + macros, "&",
                                                    "%QUORVANE_LAUNCH%", "&", "call", "set", "/p",
                                                    launched_cmd}));
  // The user's prompt, $G here, stays intact between the folder report and the closing marker.
  EXPECT_EQ(env_of(cmd).at("PROMPT"), "$e]133;D$e\\$e]133;A$e\\$e]9;9;$P$e\\$G$e]133;B$e\\");
  EXPECT_EQ(env_of(cmd).at("QUORVANE_CMD_MACROS"), macros);

  const auto bash = shells::command_for(
      with_launcher(shells::profile("bash", "Bash", "/bin/bash", {"-l"}), "bash", "make test"), "/",
      host({{"WSLENV", "FOO/p::PS0/w"}}));
  EXPECT_EQ(env_of(bash).at("QUORVANE_LAUNCH"), "make test");
  EXPECT_EQ(env_of(bash).at("PROMPT_COMMAND"),
            bash_run_once + ";" + prompt_markers + ";" + folder_bash);
  // From "FOO/p::PS0/w" the empty entry goes, and PS0 keeps the flag it already had instead of
  // being listed again. Only the two missing names are appended.
  EXPECT_EQ(env_of(bash).at("WSLENV"), "FOO/p:PS0/w:PROMPT_COMMAND/u:QUORVANE_LAUNCH/u");
  EXPECT_EQ(args_of(bash), std::vector<std::string>{"-l"});

  const auto wsl =
      shells::command_for(with_launcher(shells::profile("wsl", "WSL", "wsl.exe", {}), "wsl", "ls"),
                          "/", host({{"WSLENV", "A:A:"}}));
  // The repeated A is listed once and the trailing colon leaves no empty entry.
  EXPECT_EQ(env_of(wsl).at("WSLENV"), "A:PROMPT_COMMAND/w:PS0/w:QUORVANE_LAUNCH/u");
  ASSERT_EQ(args_of(wsl).size(), 4u);
  // Here the launcher runs from the argument, not from the first prompt. The exec then replaces
  // that helper shell with the user's login shell, taken from SHELL or, if that is unset or empty,
  // from the seventh field of the passwd entry.
  EXPECT_EQ(args_of(wsl)[3],
            "eval \"$QUORVANE_LAUNCH\"; printf '\\033]6973;launched;%d\\007' $?; exec "
            "\"${SHELL:-$(getent passwd \"$(id -u)\" | cut -d: -f7)}\" -l");

  const auto pwsh = shells::command_for(
      with_launcher(shells::profile("pwsh", "PowerShell", "/usr/bin/pwsh", {"-l"}), "pwsh", "ls"),
      "/", host({}));
  ASSERT_EQ(args_of(pwsh).size(), 4u);
  EXPECT_EQ(args_of(pwsh)[1], "-NoExit");
  // The hook script must come first in the command text, with the launcher run after it.
  EXPECT_EQ(args_of(pwsh)[3].substr(0, shells::nested::powershell_script().size()),
            shells::nested::powershell_script());
  EXPECT_NE(args_of(pwsh)[3].find("; try { Invoke-Expression $env:QUORVANE_LAUNCH }"),
            std::string::npos);

  // A launcher over a plain shell kind: the launcher environment of every kind.
  const auto other = shells::command_for(
      with_launcher(shells::profile("nu", "nu", "/usr/bin/nu", {"-l"}), "nu", "ls"), "/", host({}));
  EXPECT_EQ(args_of(other), std::vector<std::string>{"-l"});
  EXPECT_EQ(env_of(other).at("PS0"), command_report);
  EXPECT_EQ(env_of(other).at("PROMPT_COMMAND"), prompt_markers + ";" + folder_launcher);
}

// Each expected marker is start, status, end, where end lies just past the terminator. The
// introducer is 16 bytes, so in the first case it starts at 2, the digit is at 18, BEL at 19, and
// end is 20. A status that is no number or does not fit 64 bits reads as 0 but the marker still
// counts; without a terminator there is no marker yet. A lone ESC at the end is enough to close
// one.
TEST(LaunchedMarker, Cases) {
  struct Case {
    std::string text;
    std::optional<shells::LaunchedMarker> marker;
  } cases[] = {
      {"ab\x1b]6973;launched;0\x07z", shells::LaunchedMarker{2, 0, 20}},
      {"\x1b]6973;launched; 17 \x1b\\rest", shells::LaunchedMarker{0, 17, 22}},
      {"\x1b]6973;launched;abc\x07", shells::LaunchedMarker{0, 0, 20}},
      {"\x1b]6973;launched;-3\x07", shells::LaunchedMarker{0, -3, 19}},
      {"\x1b]6973;launched;+\x07", shells::LaunchedMarker{0, 0, 18}},
      {"\x1b]6973;launched;99999999999999999999\x07", shells::LaunchedMarker{0, 0, 37}},
      {"\x1b]6973;launched;-9223372036854775808\x07", shells::LaunchedMarker{0, INT64_MIN, 37}},
      {"\x1b]6973;launched;12", std::nullopt},
      {"\x1b]6973;launch", std::nullopt},
      {"\x1b]6973;launched;5\x1b", shells::LaunchedMarker{0, 5, 18}},
      // Near misses before the marker: every prefix of it, and another number.
      {"\x1b\x1b]\x1b]6973;launche\x1b]6973;\x1b]697\x1b]6973;launched;2\x07",
       shells::LaunchedMarker{29, 2, 47}},
      {"\x1b[31m\x1b]6972;launched;1\x07\x1b]6973;launched;", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = shells::parse_launched_marker(c.text);
    // Stops the test on a mismatch, so that neither optional is read below while empty.
    ASSERT_EQ(got.has_value(), c.marker.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->start, c.marker->start) << c.text;
    EXPECT_EQ(got->status, c.marker->status) << c.text;
    EXPECT_EQ(got->end, c.marker->end) << c.text;
  }
  // A view of nothing holds no pointer: the search is not handed one.
  EXPECT_FALSE(shells::parse_launched_marker(std::string_view{}));
}

TEST(HookFiles, WrittenOnceWithoutMacrosHere) {
  test_pty::TempDir dir;
  // Neither folder level exists yet, so both have to be created, and the first has a space in its
  // name.
  const auto folder = dir / "support dir/shell-hooks";
  auto files = shells::nested::make_hook_files(folder);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->shell_hook, folder / "quorvane-hook.ps1");
  EXPECT_FALSE(files->cmd_macros);
  EXPECT_EQ(test_pty::read_file(files->shell_hook), shells::nested::powershell_script());
  // Exactly one entry: no macro file and no leftover temporary one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  EXPECT_EQ(shells::cmd_safe_path("/a b"), std::nullopt);
  EXPECT_EQ(shells::cmd_safe_path("/a(b)"), std::nullopt);
  EXPECT_EQ(shells::cmd_safe_path("/a\xff"), std::nullopt);
  EXPECT_EQ(shells::cmd_safe_path("/plain/path"), "/plain/path");
  // Doubles the quote but adds none around the text; the caller supplies those, as the macro text
  // in the next test shows.
  EXPECT_EQ(shells::powershell_quote("it's"), "it''s");
}

TEST(HookFiles, ScriptAndMacroTexts) {
  const std::string script = shells::nested::powershell_script();
  // A placeholder still in the text would mean the template was not filled in.
  EXPECT_EQ(script.find("{prefix}"), std::string::npos);
  EXPECT_EQ(script.find("{suffix}"), std::string::npos);
  for (const char* name :
       {"__QuorvaneApp", "__QuorvanePromptOnly", "__QuorvaneBoot", "__QuorvaneMacroArgs",
        "__QuorvanePwshArgs", "__QuorvaneCmdPrompt", "__QuorvaneInvoke", "function global:pwsh",
        "function global:powershell", "function global:cmd", "function global:sudo"}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
  const std::string macros = shells::shell_hook_env("/h/it's.ps1", "C:\\m.txt");
  // The macro starts a hooked PowerShell only when typed without arguments; otherwise $* passes
  // them on unchanged. The apostrophe in the path is doubled because it sits inside single quotes.
  EXPECT_EQ(macros.substr(0, macros.find("\r\n")),
            "pwsh=if [$1]==[] (pwsh -NoExit -Command \"$env:QUORVANE_CMD_MACROS='C:\\m.txt'; "
            "$env:QUORVANE_SHELL_HOOK='/h/it''s.ps1'; if "
            "([System.IO.File]::Exists($env:QUORVANE_SHELL_HOOK)) "
            "{ Invoke-Expression ([System.IO.File]::ReadAllText($env:QUORVANE_SHELL_HOOK)) }\") "
            "else pwsh $*");
  EXPECT_EQ(std::count(macros.begin(), macros.end(), '\n'), 5);
  EXPECT_EQ(macros.substr(macros.size() - 2), "\r\n");
}

}  // namespace
