/*
 * Checks that a marked block is put at the top of the user's shell startup files and taken out
 * again without touching the bytes around it. Most tests pass a temporary home folder and an
 * executable path to `apply`, then compare the files with `block_for`, `files` or `installed`.
 * `status` and `set` take neither argument: they go by HOME and the running executable, so their
 * test changes the process's environment. The last tests leave this process: one forks a child
 * under a file size limit, and one runs real login shells in a terminal to see the block act.
 */
#include "shared/shell_integration/shell_integration.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "host/shells/pty_harness.hpp"
#include "host/shells/temp_dir.hpp"
#include "shared/codec/codec.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_pty::read_file;
using test_pty::TempDir;
using test_pty::write_file;

// Used only as text inside the blocks: no test here creates or runs it. The block itself tests for
// the executable when a shell reads it.
const std::string exe = "/opt/quorvane/quorvane";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ShellIntegration, BlockTexts) {
  EXPECT_EQ(shell_integration::block_for(false, "/a/b"),
            "# >>> quorvane >>>\n"
            "# Opens this terminal in Quorvane's host. Turn it off in the\n"
            "# app's Settings, or with `quorvane shell-integration off`.\n"
            "case $- in *i*)\n"
            "  if [ -z \"$QUORVANE_SESSION_ID\" ] && [ -t 0 ] && [ -t 1 ] && [ -x '/a/b' ]; then\n"
            "    '/a/b' enter --shell \"$0\" && exit\n"
            "  fi;;\n"
            "esac\n"
            "# <<< quorvane <<<\n");
  // A single quote in the path closes the quoted word, adds an escaped quote and opens a new word,
  // so a'b becomes 'a'\''b'. The fish block ends in `exec true`, where the other uses `&& exit`.
  EXPECT_EQ(shell_integration::block_for(true, "a'b"),
            "# >>> quorvane >>>\n"
            "# Opens this terminal in Quorvane's host. Turn it off in the\n"
            "# app's Settings, or with `quorvane shell-integration off`.\n"
            "if status is-interactive; and status is-login; and not set -q QUORVANE_SESSION_ID; "
            "and test -x 'a'\\''b'\n"
            "    'a'\\''b' enter --shell (status fish-path); and exec true\n"
            "end\n"
            "# <<< quorvane <<<\n");
}

TEST(ShellIntegration, StatusFollowsTheHomeFolder) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("USERPROFILE");
  // Nothing has been written yet, so the list is empty although the feature is available; files
  // are listed only once they hold the block.
  EXPECT_EQ(codec::to_text(shell_integration::status()),
            R"({"available":true,"enabled":false,"files":[]})");
  ASSERT_TRUE(shell_integration::set(true));
  const auto status = shell_integration::status();
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.files, (std::vector<std::string>{(home / ".zprofile").string(),
                                                    (home / ".bash_profile").string()}));
  // `set` takes no path, so the block must name the executable that is running, here the test
  // program.
  EXPECT_NE(read_file(home / ".zprofile").find(*shell_integration::current_exe_text()),
            std::string::npos);
  ASSERT_TRUE(shell_integration::set(false));
  EXPECT_FALSE(shell_integration::status().enabled);
  ::unsetenv("HOME");
  EXPECT_EQ(shell_integration::set(true).error(), "no home folder");
  // An empty or relative HOME is no home folder either: nothing is written
  // into the folder the process runs in.
  const fs::path before = fs::current_path();
  // With the working folder moved into the temporary home, a file written relative to it would
  // land there and fail the emptiness check at the end.
  fs::current_path(home.path());
  for (const char* value : {"", "relative"}) {
    ::setenv("HOME", value, 1);
    EXPECT_EQ(shell_integration::set(true).error(), "no home folder") << value;
    EXPECT_FALSE(shell_integration::status().enabled);
  }
  // Go back before `home` is destroyed, so the process isn't left in a removed folder.
  fs::current_path(before);
  ::unsetenv("HOME");
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(ShellIntegration, StripBlockCases) {
  // The block takes the one line break after its end marker with it and no more: "\n\nz" after the
  // marker leaves "\nz". An end marker closing the text without a line break still counts. A start
  // without an end, or the two in reverse order, leaves the text unchanged.
  struct Case {
    std::string text, stripped;
    bool found;
  } cases[] = {
      {"a\n# >>> quorvane >>>\nx\n# <<< quorvane <<<\nb\n", "a\nb\n", true},
      {"# >>> quorvane >>>\n# <<< quorvane <<<", "", true},
      {"# >>> quorvane >>>\n# <<< quorvane <<<\n\nz", "\nz", true},
      {"# <<< quorvane <<<\nx\n# >>> quorvane >>>\n", "# <<< quorvane <<<\nx\n# >>> quorvane >>>\n",
       false},
      {"# >>> quorvane >>>\nno end\n", "# >>> quorvane >>>\nno end\n", false},
      {"plain\r\ntext", "plain\r\ntext", false},
  };
  for (const auto& c : cases) {
    const auto result = shell_integration::strip_block(c.text);
    EXPECT_EQ(result.text, c.stripped) << c.text;
    EXPECT_EQ(result.found, c.found) << c.text;
  }
}

TEST(ShellIntegration, OnTwiceKeepsUserBytesAndOneBlockAtTheTop) {
  TempDir home;
  // The user's own bytes: no final line break, a carriage return, invalid UTF-8.
  const std::string zprofile = "export A=1\r\n# mine \xff\xfe\nalias x='y'";
  write_file(home / ".zprofile", zprofile);
  ::chmod((home / ".zprofile").c_str(), 0600);
  // The fish file is included only when this folder exists, which makes three changed files
  // instead of two.
  fs::create_directories(home / ".config" / "fish");

  auto first = shell_integration::apply(home.path(), exe, true);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(read_file(home / ".zprofile"), shell_integration::block_for(false, exe) + zprofile);
  EXPECT_EQ(read_file(home / ".bash_profile"), shell_integration::block_for(false, exe));
  EXPECT_EQ(read_file(home / ".config/fish/conf.d/quorvane.fish"),
            shell_integration::block_for(true, exe));
  struct stat info {};
  ASSERT_EQ(::stat((home / ".zprofile").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: a rewrite must not open a 0600
  // file to others.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  auto second = shell_integration::apply(home.path(), exe, true);
  ASSERT_TRUE(second);
  // The result lists the files that were changed, and the second run finds each one already as
  // wanted.
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(count(read_file(home / ".zprofile"), shell_integration::start_marker), 1u);

  auto off = shell_integration::apply(home.path(), exe, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->size(), 3u);
  EXPECT_EQ(read_file(home / ".zprofile"), zprofile);
  // These two files held nothing but the block, so turning it off removes them instead of leaving
  // them empty.
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));
  EXPECT_FALSE(fs::exists(home / ".config/fish/conf.d/quorvane.fish"));
  // No temporary file is left anywhere.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// A change of the startup files waits for one in progress: the set is
// never written by two at once. (While the test holds the lock, nothing is
// written; once it lets go, the change is made.)
TEST(ShellIntegration, AChangeWaitsForTheOneInProgress) {
  TempDir home;
  // Empty until the thread has finished `apply`. The thread writes it and the test reads it only
  // after `join`, so it needs no lock of its own.
  std::optional<base::Result<std::vector<fs::path>>> applied;
  std::thread change;
  {
    auto held = shell_integration::startup_files_lock().lock();
    change = std::thread([&] { applied = shell_integration::apply(home.path(), exe, true); });
    // The pause can't cause a false failure: a thread that is slow to start hasn't written the
    // file either. The lock is released at the end of this scope, before `join`, which would
    // otherwise wait forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(home / ".zprofile"));
  }
  change.join();
  ASSERT_TRUE(applied && *applied);
  EXPECT_EQ(read_file(home / ".zprofile"), shell_integration::block_for(false, exe));
}

TEST(ShellIntegration, ChoosesTheBashFileThatExists) {
  TempDir home;
  write_file(home / ".profile", "PATH=$HOME/bin:$PATH\n");
  write_file(home / ".bash_login", "echo login\n");
  auto files = shell_integration::files(home.path());
  ASSERT_EQ(files.size(), 2u);  // no .config/fish: no fish file
  EXPECT_EQ(files[1].path, home / ".bash_login");

  fs::remove(home / ".bash_login");
  ASSERT_TRUE(shell_integration::apply(home.path(), exe, true));
  EXPECT_EQ(read_file(home / ".profile"),
            shell_integration::block_for(false, exe) + "PATH=$HOME/bin:$PATH\n");
  // Bash reads only the first it finds of .bash_profile, .bash_login and .profile, so a new
  // .bash_profile would hide the user's .profile.
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));
  EXPECT_FALSE(fs::exists(home / ".config"));
}

TEST(ShellIntegration, OffKeepsTextAroundTheBlock) {
  TempDir home;
  const std::string before = "first\n";
  const std::string after = "\nlast\n";
  // This block names "/old" while `apply` gets another path: removal goes by the markers, not by
  // the executable.
  write_file(home / ".zprofile", before + shell_integration::block_for(false, "/old") + after);
  write_file(home / ".bash_profile", "  \n" + shell_integration::block_for(false, exe));
  auto off = shell_integration::apply(home.path(), exe, false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(read_file(home / ".zprofile"), before + after);
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));  // only white space was left
}

TEST(ShellIntegration, MisorderedMarkersAreNoBlock) {
  TempDir home;
  const std::string text = "# <<< quorvane <<<\nmine\n# >>> quorvane >>>\n";
  write_file(home / ".zprofile", text);
  EXPECT_FALSE(shell_integration::installed(home.path(), exe).any);
  ASSERT_TRUE(shell_integration::apply(home.path(), exe, false));
  EXPECT_EQ(read_file(home / ".zprofile"), text);
}

TEST(ShellIntegration, MovedAppIsOutdatedAndRewritten) {
  TempDir home;
  ASSERT_TRUE(shell_integration::apply(home.path(), "/old/place/quorvane", true));
  auto found = shell_integration::installed(home.path(), exe);
  EXPECT_TRUE(found.any);
  EXPECT_TRUE(found.outdated);
  EXPECT_EQ(found.files.size(), 2u);
  auto changed = shell_integration::apply(home.path(), exe, true);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->size(), 2u);
  EXPECT_FALSE(shell_integration::installed(home.path(), exe).outdated);
  // Comparing the whole file shows that the old block was replaced, not joined by a second one.
  EXPECT_EQ(read_file(home / ".zprofile"), shell_integration::block_for(false, exe));
}

TEST(ShellIntegration, ChangesALinkedFileWhereItLives) {
  TempDir home;
  write_file(home / "dotfiles/zprofile", "mine\n");
  // The link's target is relative to the home folder. Renaming a new file over the link would
  // leave a plain file there and the real one unchanged, hence both checks below.
  fs::create_symlink("dotfiles/zprofile", home / ".zprofile");
  ASSERT_TRUE(shell_integration::apply(home.path(), exe, true));
  EXPECT_TRUE(fs::is_symlink(home / ".zprofile"));
  EXPECT_EQ(read_file(home / "dotfiles/zprofile"),
            shell_integration::block_for(false, exe) + "mine\n");
}

TEST(ShellIntegration, ReadErrorStopsApply) {
  TempDir home;
  fs::create_directories(home / ".zprofile");  // a folder cannot be read as a file
  auto result = shell_integration::apply(home.path(), exe, true);
  ASSERT_FALSE(result);
  // The failure on .zprofile ends the whole change, so the bash file isn't created either.
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));
}

// A write that fails half-way (here the file size limit, as a full disk would)
// leaves the user's file exactly as it was and no temporary file beside it.
TEST(ShellIntegration, FailedWriteLeavesTheFileWhole) {
  TempDir home;
  const std::string mine(4096, 'm');
  write_file(home / ".zprofile", mine);
  // The size limit and the ignored signal apply to a whole process, so a child takes them on.
  // SIGXFSZ would end it by default; when ignored, the oversized write returns an error that
  // `apply` can report.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 4096 bytes already in the file can't be written again under a limit of 1024.
    struct rlimit limit {
      1024, 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Status 3 means that `apply` reported an error. `_exit` skips destructors, so the child
    // doesn't delete the temporary home the parent still has to inspect.
    auto result = shell_integration::apply(home.path(), exe, true);
    ::_exit(result ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(home / ".zprofile"), mine);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), ".zprofile");
  }
  EXPECT_EQ(entries, 1u);
}

// The block really runs: a login shell in a terminal starts the executable with
// "enter --shell <shell>" and exits when it succeeds; inside a session it does nothing.
struct ShellCase {
  std::string name;
  std::vector<std::string> argv;
  std::string rc;  // the file the shell reads, for the dash case
};

class BlockRuns : public ::testing::TestWithParam<ShellCase> {};

TEST_P(BlockRuns, EntersAndExits) {
  const ShellCase& c = GetParam();
  if (!fs::exists(c.argv[0])) GTEST_SKIP() << c.argv[0] << " is not installed";
  TempDir home;
  fs::create_directories(home / ".config" / "fish");
  // Dash doesn't read .bash_profile. An empty .profile makes `apply` choose that file, so the
  // block lands where dash looks.
  if (!c.rc.empty()) write_file(home / c.rc, "");
  // The space and the quote in the folder name put the block's quoting to the test in each shell.
  const fs::path fake = home / "it's here" / "quorvane";
  // The script ends with status 0, which the block needs before it leaves the shell.
  write_file(fake, "#!/bin/sh\nprintf 'ENTER[%s]' \"$*\"\n");
  ::chmod(fake.c_str(), 0755);
  ASSERT_TRUE(shell_integration::apply(home.path(), fake.string(), true));

  const std::map<std::string, std::string> env = {
      {"HOME", home.path().string()},
      {"PATH", "/usr/bin:/bin"},
      {"TERM", "dumb"},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()}};
  {
    test_pty::PtyProgram shell(c.argv, env, home.path().string());
    ASSERT_TRUE(shell.started());
    // Only the prefix is awaited, because the shell's name after it differs from case to case.
    ASSERT_TRUE(shell.read_until("ENTER[enter --shell ")) << shell.output();
    EXPECT_EQ(shell.wait(), 0) << shell.output();
  }
  auto inside = env;
  // The value must not be empty: the sh block tests with `-z`, so an empty one would count as
  // outside a session.
  inside["QUORVANE_SESSION_ID"] = "s1";
  test_pty::PtyProgram shell(c.argv, inside, home.path().string());
  // The terminal echoes what is typed. The quotes inside the word keep that echo from matching
  // "still-here", so only the output of a command that really ran does.
  shell.type("echo st''ill-here\n");
  EXPECT_TRUE(shell.read_until("still-here")) << shell.output();
  EXPECT_EQ(shell.output().find("ENTER["), std::string::npos);
  shell.type("exit\n");
  // Only the end of the shell is checked here, not its exit status.
  EXPECT_TRUE(shell.wait().has_value());
}

INSTANTIATE_TEST_SUITE_P(Shells, BlockRuns,
                         ::testing::Values(ShellCase{"bash", {"/bin/bash", "-l", "-i"}, ""},
                                           ShellCase{"zsh", {"/bin/zsh", "-l", "-i"}, ""},
                                           ShellCase{"fish", {"/usr/bin/fish", "-l", "-i"}, ""},
                                           ShellCase{
                                               "dash", {"/bin/dash", "-l", "-i"}, ".profile"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
