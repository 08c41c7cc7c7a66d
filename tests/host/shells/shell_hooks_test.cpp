// Real shells on a real terminal: each starts with the command and
// environment command_for builds and writes the sequences its hooks promise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "host/shells/pty_harness.hpp"
#include "host/shells/shells.hpp"
#include "host/shells/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_pty::TempDir;
using test_pty::write_file;

// OSC 133 D closes the previous command and OSC 133 A opens the prompt; the tests expect the two
// back to back.
const std::string hook_prompt_markers = "\x1b]133;D\x07\x1b]133;A\x07";

// Gives each test a home folder of its own, with hook files and a zsh start-up folder under it.
// HOME and the XDG folders point there, so a shell reads its user files from the test's folder.
// Changes to context_ must come before start(), which builds the command from it.
class RealShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space shows that the folder survives unsplit as the working directory and in the folder
    // report.
    folder_ = home_ / "work dir";
    fs::create_directories(folder_);
    write_file(home_ / ".zshrc", "");  // no first-run wizard
    const auto hooks = home_ / "support/shell-hooks";
    context_.hooks = shells::nested::make_hook_files(hooks);
    ASSERT_TRUE(shells::write_zdotdir(hooks / "zsh"));
    context_.zsh_dotdir = hooks / "zsh";
    context_.env = {{"HOME", home_.path().string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"USER", "tester"},
                    {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                    {"XDG_DATA_HOME", (home_ / ".local/share").string()}};
  }

  // Starts the profile's command; skips the test when the shell is missing.
  std::unique_ptr<test_pty::PtyProgram> start(const models::ShellProfile& profile) {
    if (!fs::exists(profile.executable)) return nullptr;
    const shells::Command command = shells::command_for(profile, folder_.string(), context_);
    const std::map<std::string, std::string> env(command.env.begin(), command.env.end());
    // The map becomes the program's whole environment, since PtyProgram passes it to execve and
    // nothing is inherited from the test process. A folder was given to command_for, so cwd is
    // expected to be set.
    auto program = std::make_unique<test_pty::PtyProgram>(command.argv, env, *command.cwd);
    EXPECT_TRUE(program->started());
    return program;
  }

  static models::ShellProfile launcher(models::ShellProfile profile, std::string command) {
    profile.launcher = models::LauncherSpec{std::move(command), profile.id};
    return profile;
  }

  std::string folder_report() const { return "\x1b]9;9;" + folder_.string() + "\x07"; }

  TempDir home_;
  fs::path folder_;
  shells::HostContext context_;
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. It declares the owning pointer `var`, whose destructor kills a shell that is still
// running, and the reference `var_ref`.
#define START_OR_SKIP(var, profile)                                      \
  auto var = start(profile);                                             \
  if (!var) GTEST_SKIP() << (profile).executable << " is not installed"; \
  auto& var##_ref = *var

TEST_F(RealShell, BashReportsPromptsCommandsAndFolder) {
  START_OR_SKIP(shell, shells::profile("bash", "Bash", "/bin/bash", {"-l"}));
  // Typing waits for the first prompt, when the hooks are known to be in place.
  ASSERT_TRUE(shell_ref.read_until(hook_prompt_markers + folder_report())) << shell_ref.output();
  shell_ref.type("echo \"TP=$TERM_PROGRAM/$COLORTERM/$TERM\"\n");
  // The E report carries the line as typed, with its variables unexpanded; C then marks the start
  // of the command's output.
  EXPECT_TRUE(shell_ref.read_until(
      "\x1b]633;E;echo \"TP=$TERM_PROGRAM/$COLORTERM/$TERM\"\x07\x1b]133;C\x07"))
      << shell_ref.output();
  // The terminal's echo of the typed line cannot match, because it still holds the variable names.
  // The markers must follow the output directly.
  EXPECT_TRUE(
      shell_ref.read_until("TP=Quorvane/truecolor/xterm-256color\r\n" + hook_prompt_markers))
      << shell_ref.output();
}

TEST_F(RealShell, BashLauncherRunsOnce) {
  // The subshell's exit sets the status without ending the shell itself, so the report reads
  // launched;3 and the shell can still take input.
  START_OR_SKIP(shell, launcher(shells::profile("bash", "Bash", "/bin/bash", {"-l"}),
                                "echo from-launcher; (exit 3)"));
  ASSERT_TRUE(shell_ref.read_until("from-launcher\r\n\x1b]6973;launched;3\x07"))
      << shell_ref.output();
  shell_ref.type("echo \"L=[$QUORVANE_LAUNCH]\"\n");
  ASSERT_TRUE(shell_ref.read_until("L=[]\r\n")) << shell_ref.output();
  // The inner find gives the first report, and the outer one searches from one byte past it, so
  // npos means there was no second.
  EXPECT_EQ(shell_ref.output().find("launched;", shell_ref.output().find("launched;") + 1),
            std::string::npos);
}

TEST_F(RealShell, ZshReportsThroughItsWrappers) {
  // Replaces the empty file from SetUp, so its output proves that the user's own .zshrc ran.
  write_file(home_ / ".zshrc", "print -r -- ZSHRC-RAN\n");
  START_OR_SKIP(shell, shells::profile("zsh", "Zsh", "/bin/zsh", {"-l"}));
  ASSERT_TRUE(shell_ref.read_until("ZSHRC-RAN")) << shell_ref.output();
  ASSERT_TRUE(shell_ref.read_until(hook_prompt_markers + folder_report())) << shell_ref.output();
  // The form ${ZDOTDIR-unset} gives the word only when the variable is unset; one set to an empty
  // string would print nothing.
  shell_ref.type("print -r -- \"Z=${ZDOTDIR-unset} TP=$TERM_PROGRAM\"\n");
  EXPECT_TRUE(shell_ref.read_until(
      "\x1b]633;E;print -r -- \"Z=${ZDOTDIR-unset} TP=$TERM_PROGRAM\"\x07\x1b]133;C\x07"))
      << shell_ref.output();
  // ZDOTDIR is the home folder only, so it is unset again after start-up.
  EXPECT_TRUE(shell_ref.read_until("Z=unset TP=Quorvane\r\n")) << shell_ref.output();
  // The first prompt's markers are still in the output, so a search from the start would succeed
  // at once without a new prompt.
  const std::size_t after = shell_ref.output().find("Z=unset");
  EXPECT_TRUE(shell_ref.read_until(hook_prompt_markers + folder_report(), after))
      << "a prompt after the command";
}

TEST_F(RealShell, ZshKeepsTheUsersOwnZdotdir) {
  const fs::path own = home_ / "own zdotdir";
  write_file(own / ".zshenv", "ENV_RAN=1\n");
  write_file(own / ".zprofile", "PROFILE_RAN=1\n");
  write_file(own / ".zshrc", "RC_RAN=1\n");
  // Set before the start, so command_for sees a user who already has a ZDOTDIR.
  context_.env["ZDOTDIR"] = own.string();
  START_OR_SKIP(shell, shells::profile("zsh", "Zsh", "/bin/zsh", {"-l"}));
  ASSERT_TRUE(shell_ref.read_until(hook_prompt_markers)) << shell_ref.output();
  shell_ref.type(
      "print -r -- \"[$ZDOTDIR|$ENV_RAN$PROFILE_RAN$RC_RAN|${QUORVANE_USER_ZDOTDIR-gone}]\"\n");
  // Each start-up file adds one digit, so a file that was not read would shorten 111. The last
  // field shows that the helper variable is no longer set.
  EXPECT_TRUE(shell_ref.read_until("[" + own.string() + "|111|gone]")) << shell_ref.output();
}

TEST_F(RealShell, ZshLauncherRunsAfterTheUsersRc) {
  write_file(home_ / ".zshrc", "print -r -- ZSHRC-RAN\n");
  START_OR_SKIP(shell, launcher(shells::profile("zsh", "Zsh", "/bin/zsh", {"-l"}), "(exit 7)"));
  ASSERT_TRUE(shell_ref.read_until("\x1b]6973;launched;7\x07")) << shell_ref.output();
  // Had the .zshrc text never appeared, find would return npos, the largest value, and the
  // comparison would fail.
  EXPECT_LT(shell_ref.output().find("ZSHRC-RAN"), shell_ref.output().find("launched;7"));
}

TEST_F(RealShell, FishStartsWithTheEnvironmentAndRunsALauncher) {
  START_OR_SKIP(shell, launcher(shells::profile("fish", "Fish", "/usr/bin/fish", {"-l"}),
                                "echo from-fish; false"));
  ASSERT_TRUE(shell_ref.read_until("from-fish\r\n\x1b]6973;launched;1\x07")) << shell_ref.output();
  // set -q fails for an unset variable, which makes fish run the `or` branch and print no-launch.
  shell_ref.type("echo TP=$TERM_PROGRAM/$TERM; set -q QUORVANE_LAUNCH; or echo no-launch\n");
  EXPECT_TRUE(shell_ref.read_until("TP=Quorvane/xterm-256color\r\nno-launch"))
      << shell_ref.output();
}

TEST_F(RealShell, ShRunsALauncherThenStaysInteractive) {
  START_OR_SKIP(shell,
                launcher(shells::profile("sh", "sh", "/bin/sh", {}), "echo from-sh; (exit 4)"));
  // Status 4 comes from a subshell, so sh lives on to answer the line typed next.
  ASSERT_TRUE(shell_ref.read_until("from-sh\r\n\x1b]6973;launched;4\x07")) << shell_ref.output();
  shell_ref.type("echo \"TP=$TERM_PROGRAM L=[$QUORVANE_LAUNCH]\"\n");
  EXPECT_TRUE(shell_ref.read_until("TP=Quorvane L=[]")) << shell_ref.output();
}

// The hook files are made once per host process; a second session's command
// neither rewrites nor re-checks them.
TEST(HookFilesOnce, SecondSessionDoesNotRewrite) {
  TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // The result is kept for the whole process, so XDG_DATA_HOME has to be set before this first
  // call.
  const auto& first = shells::nested::hook_files();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->shell_hook, data / "com.quorvane.desktop/shell-hooks/quorvane-hook.ps1");
  struct stat before {};
  ::stat(first->shell_hook.c_str(), &before);
  // With the file deleted, a second write would show up as the file existing again.
  fs::remove(first->shell_hook);
  const auto& second = shells::nested::hook_files();
  // Comparing addresses shows that the same stored object came back, not an equal copy.
  EXPECT_EQ(&first, &second);
  EXPECT_FALSE(fs::exists(first->shell_hook)) << "nothing was written again";
  const auto& zsh = shells::unix::zsh_dotdir();
  ASSERT_TRUE(zsh);
  EXPECT_TRUE(fs::exists(*zsh / ".zshrc"));
}

}  // namespace
