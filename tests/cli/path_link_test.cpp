// `path add|remove|status`: the folder the link goes to, the link found and
// replaced, the PATH block at the top of .zshenv, the texts and --json, on a
// private home; and through the real executable as an unprivileged user.
#include "cli/path_link.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "cli/capture.hpp"
#include "cli/host_fixture.hpp"
#include "cli/private_env.hpp"
#include "cli/run_exe.hpp"

namespace cli_test {
namespace {

using cli::PathAction;
namespace path_link = cli::path_link;

// The fixture names its two shared folders but creates neither. A test that doesn't make one
// therefore gets its link in the home's .local/bin, which several tests below count on.
struct PathLink : ::testing::Test {
  // Must stay the first member: the paths below are initialised from env.root(), and members are
  // initialised in the order they are declared.
  PrivateEnv env;
  fs::path exe = env.root() / "install" / "quorvane";
  fs::path shared1 = env.root() / "usr-local-bin";
  fs::path shared2 = env.root() / "opt-bin";

  // The order of the two shared folders matters, as the first one that can be written is chosen.
  path_link::Places places() const { return {env.home(), exe, {shared1, shared2}}; }
  // Calls path_link::run in this process with the fixture's own places, so the machine's real
  // shared folders aren't named. Exit code, output and error text come back together in Ran.
  Ran run(PathAction action, bool json = false) {
    return run_with_output(
        [&](cli::CliOutput& out) { return path_link::run(action, json, places(), out); });
  }
  fs::path zshenv() const { return env.home() / ".zshenv"; }
};

TEST_F(PathLink, ChoosesTheFirstWritableSharedFolderElseTheHome) {
  struct Case {
    const char* what;
    bool make1, writable1, make2;
    int chosen;  // 1, 2, or 0 for the home's .local/bin
  };
  const Case cases[] = {
      {"first writable", true, true, true, 1},
      {"first missing", false, false, true, 2},
      {"first read-only", true, false, true, 2},
      {"none", false, false, false, 0},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(shared1, ignored);
    fs::remove_all(shared2, ignored);
    // The home is emptied too, not just the shared folders. A .zshenv or link left by the case
    // before would change this case's text and the exact comparison of the block below.
    fs::remove_all(env.home(), ignored);
    fs::create_directories(env.home());
    if (c.make1) fs::create_directories(shared1);
    // Mode 0555 takes the write bit from everyone, the owner included, so a folder that exists
    // still has to be passed over for the second one.
    if (c.make1 && !c.writable1) ::chmod(shared1.c_str(), 0555);
    if (c.make2) fs::create_directories(shared2);
    // Root writes anywhere: a read-only folder cannot be shown to it.
    if (c.make1 && !c.writable1 && ::geteuid() == 0) continue;

    const fs::path folder = c.chosen == 1   ? shared1
                            : c.chosen == 2 ? shared2
                                            : env.home() / ".local" / "bin";
    const fs::path link = folder / "quorvane";
    Ran ran = run(PathAction::add);
    EXPECT_EQ(ran.code, 0) << c.what << ran.err;
    EXPECT_EQ(ran.out,
              "Linked " + link.string() + " to this app; `quorvane` works in any new terminal.\n")
        << c.what;
    // read_symlink returns the path stored in the link without following it, so this holds even
    // though the test creates no file at exe.
    EXPECT_EQ(fs::read_symlink(link), exe) << c.what;
    // The home began empty, so the file must hold the block and nothing else, and the block must
    // name the folder chosen for this case.
    EXPECT_EQ(read_text(zshenv()), path_link::path_block(folder)) << c.what;
    ::chmod(shared1.c_str(), 0755);
  }
}

// The steps build on each other: status before any link, add, a lost block put back by a second
// add, a third add that changes nothing, then remove twice. The user's EDITOR line has to survive
// all of them.
TEST_F(PathLink, AddTwiceRemoveAndStatus) {
  write_text(zshenv(), "export EDITOR=vi\n");
  const fs::path link = env.home() / ".local" / "bin" / "quorvane";
  const std::string block = path_link::path_block(link.parent_path());
  EXPECT_EQ(run(PathAction::status).out,
            "`quorvane` is not on the PATH; `quorvane path add` puts it there.\n");
  EXPECT_EQ(run(PathAction::status, true).out,
            "{\"links\":[],\"message\":\"`quorvane` is not on the PATH; `quorvane path add` "
            "puts it there.\"}\n");
  ASSERT_EQ(run(PathAction::add).code, 0);
  // A block lost since is put back by the second add.
  write_text(zshenv(), "export EDITOR=vi\n");
  // The link is still there, so the text says so, but add must still check the startup file
  // instead of stopping at the link.
  Ran again = run(PathAction::add);
  EXPECT_EQ(again.out, link.string() + " already links to this app.\n");
  EXPECT_EQ(read_text(zshenv()), block + "export EDITOR=vi\n");
  Ran third = run(PathAction::add, true);
  EXPECT_EQ(third.out, "{\"links\":[\"" + link.string() + "\"],\"message\":\"" + link.string() +
                           " already links to this app.\"}\n");
  // The block is already present at this point; a second copy above the first would show here.
  EXPECT_EQ(read_text(zshenv()), block + "export EDITOR=vi\n");
  EXPECT_EQ(run(PathAction::status).out, link.string() + " links to this app.\n");

  Ran removed = run(PathAction::remove);
  EXPECT_EQ(removed.code, 0);
  EXPECT_EQ(removed.out, "Took `quorvane` off the PATH.\n");
  // symlink_status looks at the link itself. fs::exists(link) would follow it to exe, which this
  // test never creates, and would report false even if the link had stayed behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_text(zshenv()), "export EDITOR=vi\n");
  // Removing again is reported in words of its own, so a person can tell it from a removal that
  // did something.
  EXPECT_EQ(run(PathAction::remove).out, "`quorvane` was not linked to this app.\n");
}

// First, add creates .zshenv itself, so remove must delete it and not leave an empty file. Then
// .zshenv is a symlink into a dotfiles folder, and the block must be written to its target while
// the link stays a link.
TEST_F(PathLink, ABlockAloneIsDeletedAndALinkedZshenvIsFollowed) {
  ASSERT_EQ(run(PathAction::add).code, 0);
  ASSERT_EQ(run(PathAction::remove).code, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(zshenv())));

  const fs::path dotfiles = env.home() / "dotfiles" / "zshenv";
  write_text(dotfiles, "alias l=ls\n");
  // The target is relative, so it is resolved against the home, the folder that holds the link,
  // and not against the working directory.
  fs::create_symlink("dotfiles/zshenv", zshenv());
  ASSERT_EQ(run(PathAction::add).code, 0);
  EXPECT_TRUE(fs::is_symlink(zshenv()));
  EXPECT_EQ(read_text(dotfiles),
            path_link::path_block(env.home() / ".local" / "bin") + "alias l=ls\n");
}

// A new terminal's bash (interactive, not a login shell) reads .bashrc, not
// .zshenv: the block goes there too, above the user's lines, and a real
// bash started on the home finds the link's folder on its PATH.
TEST_F(PathLink, BashFindsTheFolderInANewTerminal) {
  const fs::path bashrc = env.home() / ".bashrc";
  write_text(bashrc, "alias ll='ls -l'\n");
  const fs::path folder = env.home() / ".local" / "bin";
  ASSERT_EQ(run(PathAction::add).code, 0);
  EXPECT_EQ(read_text(bashrc), path_link::path_block(folder) + "alias ll='ls -l'\n");
  // env -i gives bash a known PATH to start from, and -i makes it read .bashrc. The single quotes
  // keep popen's own shell from expanding $PATH, so the value printed is the one bash has after
  // its startup file. Its standard error is dropped, as an interactive bash without a terminal
  // complains about job control.
  const std::string command = "env -i HOME='" + env.home().string() +
                              "' PATH=/usr/bin:/bin bash -ic 'printf %s \"$PATH\"' 2>/dev/null";
  // Stays empty if popen fails, and the check below then fails too instead of passing unnoticed.
  std::string path;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) path.append(chunk, got);
    ::pclose(pipe);
  }
  // The colon makes this a whole PATH entry, and its place at the start puts it ahead of /usr/bin.
  EXPECT_TRUE(path.starts_with(folder.string() + ":")) << path;
  ASSERT_EQ(run(PathAction::remove).code, 0);
  EXPECT_EQ(read_text(bashrc), "alias ll='ls -l'\n");
}

// A link with the right name but another target counts as not linked: status doesn't list it,
// while add points it at this app in the same folder.
TEST_F(PathLink, ALinkToAnotherProgramIsReplaced) {
  fs::create_directories(shared1);
  fs::create_symlink("/bin/true", shared1 / "quorvane");
  write_text(shared2 / "keep", "");
  EXPECT_EQ(run(PathAction::status).out,
            "`quorvane` is not on the PATH; `quorvane path add` puts it there.\n");
  ASSERT_EQ(run(PathAction::add).code, 0);
  EXPECT_EQ(fs::read_symlink(shared1 / "quorvane"), exe);
}

// The colons around $PATH let the pattern match a whole entry, even the first or last, so a shell
// started inside another doesn't add the folder twice. Double quotes in the folder's name are
// escaped in both places, or they would end the shell string early.
TEST_F(PathLink, TheBlockText) {
  EXPECT_EQ(path_link::path_block("/a \"b\"/bin"),
            "# >>> quorvane path >>>\n"
            "case \":$PATH:\" in *\":/a \\\"b\\\"/bin:\"*) ;; *) export PATH=\"/a "
            "\\\"b\\\"/bin:$PATH\";; esac\n"
            "# <<< quorvane path <<<\n");
  // An end marker before the begin marker is no block: the text stays whole.
  const std::string odd = "# <<< quorvane path <<<\n# >>> quorvane path >>>\n";
  write_text(zshenv(), odd);
  ASSERT_TRUE(path_link::update_path_block(env.home(), std::nullopt));
  EXPECT_EQ(read_text(zshenv()), odd);
}

// Each failure gives exit code 1 and a message on the error output. Without places there is no
// path to name, so that text stands alone.
TEST_F(PathLink, UnknownHomeAndFailures) {
  Ran none = run_with_output([](cli::CliOutput& out) {
    return path_link::run(PathAction::add, false, std::nullopt, out);
  });
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "quorvane: no home folder, or this app's path cannot be read\n");

  // Every file-system failure names the path it met.
  const fs::path bin = env.home() / ".local" / "bin";
  // The folder is empty, so a plain std::filesystem::remove would have deleted it. The expected
  // error shows that add refuses to take away a folder standing where its link goes.
  fs::create_directories(bin / "quorvane");  // a folder where the link goes
  Ran in_the_way = run(PathAction::add);
  EXPECT_EQ(in_the_way.code, 1);
  EXPECT_EQ(in_the_way.err,
            "quorvane: could not delete " + (bin / "quorvane").string() + ": Is a directory\n");
  fs::remove_all(env.home() / ".local");
  fs::create_directories(env.home());
  { std::ofstream(env.home() / ".local") << "a file"; }
  // The plain file .local blocks making .local/bin below it. Only the start of the message is
  // compared, as the system's reason follows the path.
  Ran not_a_folder = run(PathAction::add);
  EXPECT_EQ(not_a_folder.code, 1);
  EXPECT_TRUE(not_a_folder.err.starts_with("quorvane: could not create " + bin.string() + ": "))
      << not_a_folder.err;
  fs::remove(env.home() / ".local");
}

// Unlike run(), dispatch is given no Places, so this also covers the dispatcher's own lookup of
// them, and --json standing before the command words.
TEST_F(PathLink, StatusThroughTheDispatcher) {
  FakeKeeper keeper;
  Ran ran = dispatch({"--json", "path", "status"}, keeper);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out,
            "{\"links\":[],\"message\":\"`quorvane` is not on the PATH; `quorvane path add` puts "
            "it there.\"}\n");
}

// The real executable as a user who may not write /usr/local/bin (root's
// children drop to "nobody", and run a copy they can reach), so the link
// lands in the private home.
TEST_F(PathLink, ThroughTheExecutable) {
  // The user is settled first, because the copy of the executable has to be one that this user can
  // run.
  auto as_user = env.user_barred_from_usr_local_bin();
  if (!as_user) GTEST_SKIP() << "this user may write /usr/local/bin; the test would link there";
  const auto app = env.exe_for(*as_user, QUORVANE_EXE);
  if (!app) GTEST_SKIP() << "no copy of the executable could be made for the other user";
  const fs::path link = env.home() / ".local" / "bin" / "quorvane";
  Ran added = run_exe_with({"path", "add"}, "", *as_user, *app);
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out,
            "Linked " + link.string() + " to this app; `quorvane` works in any new terminal.\n");
  // The link must point at the executable that ran, so the comparison is with *app and not with
  // the fixture's exe.
  EXPECT_EQ(fs::read_symlink(link), *app);
  EXPECT_EQ(read_text(zshenv()), path_link::path_block(link.parent_path()));
  Ran status = run_exe_with({"--json", "path", "status"}, "", *as_user, *app);
  EXPECT_EQ(status.out, "{\"links\":[\"" + link.string() + "\"],\"message\":\"" + link.string() +
                            " links to this app.\"}\n");
  Ran removed = run_exe_with({"path", "remove"}, "", *as_user, *app);
  EXPECT_EQ(removed.code, 0);
  EXPECT_EQ(removed.out, "Took `quorvane` off the PATH.\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // add had created this file in a home without one, so remove deletes it whole.
  EXPECT_FALSE(fs::exists(fs::symlink_status(zshenv())));
}

}  // namespace
}  // namespace cli_test
