/*
 * Runs the copying of an executable, alone or with its install tree, and the start of the keeper
 * process against real files and processes in a temporary folder. host_copy_target comes first: it
 * reads the executable and names a destination under a key made from its content. ensure_host_copy
 * then takes that target and makes, reuses or replaces the copy, and copy_is_current tells whether
 * it still matches. The later tests cover leftovers of interrupted copies, removal of old copies,
 * and the keeper's command line and surroundings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "host/shells/temp_dir.hpp"
#include "shared/host_files/host_files.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using test_pty::read_file;
using test_pty::TempDir;
using test_pty::write_file;

// The word struct is needed because stat also names a function. lstat describes a link itself, not
// the file it points to.
struct stat stat_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

// Compares down to the nanosecond, so a copy that kept whole seconds alone would not pass as the
// same.
bool same_time(const fs::path& a, const fs::path& b) {
  const auto x = stat_of(a), y = stat_of(b);
  return x.st_mtim.tv_sec == y.st_mtim.tv_sec && x.st_mtim.tv_nsec == y.st_mtim.tv_nsec;
}

void set_time(const fs::path& path, time_t seconds, long nanoseconds) {
  // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
  // modification time, which the tests compare.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sorted, since a folder is listed in no fixed order. Dot files are included, so a forgotten
// temporary copy shows up. A folder that cannot be opened gives an empty list, the same as an
// empty folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A loose executable (a development build) is copied alone as "quorvane" in
// its key folder, runnable and dated like the original, and reused after.
TEST(HostCopy, LooseExecutableIsCopiedOnceAndReplacedWhenNotCurrent) {
  TempDir dir;
  const fs::path exe = dir / "build/quorvane-dev";
  write_file(exe, std::string(100000, 'x') +
                      "\x7f"
                      "ELF");
  ::chmod(exe.c_str(), 0700);
  // The nanoseconds are not zero, so that a copy which dropped them would be noticed.
  set_time(exe, 1700000000, 123456789);
  const fs::path copies = dir / "support/host";

  auto target = host_files::host_copy_target(exe, copies);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->exe.filename(), "quorvane");
  // A key is 12 lowercase hex digits, two for each of 6 bytes, and names the folder directly under
  // the copies folder.
  const std::string key = target->exe.parent_path().filename().string();
  EXPECT_EQ(key.size(), 12u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(target->exe.parent_path().parent_path(), copies);

  ASSERT_TRUE(host_files::ensure_host_copy(exe, *target));
  EXPECT_EQ(read_file(target->exe), read_file(exe));
  // The original has mode 0700, yet a loose copy gets 0755. The mask 07777 leaves out the file
  // type bits of st_mode.
  EXPECT_EQ(stat_of(target->exe).st_mode & 07777, 0755u);
  EXPECT_TRUE(same_time(target->exe, exe));
  EXPECT_TRUE(host_files::copy_is_current(target->exe, exe, target->length));
  EXPECT_EQ(names_in(target->exe.parent_path()), std::vector<std::string>{"quorvane"});

  // A copy put in place anew would be another file with another inode number, so an equal number
  // shows that the first one was left alone.
  const ino_t first = stat_of(target->exe).st_ino;
  ASSERT_TRUE(host_files::ensure_host_copy(exe, *target));
  EXPECT_EQ(stat_of(target->exe).st_ino, first) << "a current copy is not rewritten";

  // Another modification time, then another length: each makes a new copy.
  set_time(target->exe, 1700000000, 0);
  EXPECT_FALSE(host_files::copy_is_current(target->exe, exe, target->length));
  ASSERT_TRUE(host_files::ensure_host_copy(exe, *target));
  EXPECT_TRUE(host_files::copy_is_current(target->exe, exe, target->length));
  write_file(target->exe, "short");
  ::chmod(target->exe.c_str(), 0755);
  ASSERT_TRUE(host_files::ensure_host_copy(exe, *target));
  EXPECT_EQ(read_file(target->exe), read_file(exe));
  EXPECT_EQ(names_in(target->exe.parent_path()), std::vector<std::string>{"quorvane"});
}

// The key depends on the content and not on the folder: a and c hold the same bytes and share one
// target. An executable that cannot be read gives an error instead of a target.
TEST(HostCopy, KeyFollowsTheExecutableBytes) {
  TempDir dir;
  write_file(dir / "a/quorvane", "one");
  write_file(dir / "b/quorvane", "two");
  write_file(dir / "c/quorvane", "one");
  auto a = host_files::host_copy_target(dir / "a/quorvane", dir / "host");
  auto b = host_files::host_copy_target(dir / "b/quorvane", dir / "host");
  auto c = host_files::host_copy_target(dir / "c/quorvane", dir / "host");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->exe, b->exe);
  EXPECT_EQ(a->exe, c->exe);
  EXPECT_FALSE(host_files::host_copy_target(dir / "missing", dir / "host"));
}

// Several hosts of one build starting at once each write their own temporary
// file; all succeed and one current copy remains, with nothing left beside it.
TEST(HostCopy, ConcurrentCopiesAgree) {
  TempDir dir;
  const fs::path exe = dir / "quorvane";
  write_file(exe, std::string(1 << 20, 'q'));
  ::chmod(exe.c_str(), 0755);
  auto target = host_files::host_copy_target(exe, dir / "host");
  ASSERT_TRUE(target);
  std::vector<std::thread> threads;
  // The threads just count their failures, in an atomic because they may do so at the same moment;
  // the check follows on the main thread.
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (!host_files::ensure_host_copy(exe, *target)) ++failures;
    });
  }
  // The threads use exe, target and failures by reference, so they must end before these are read
  // or go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(host_files::copy_is_current(target->exe, exe, target->length));
  EXPECT_EQ(names_in(target->exe.parent_path()), std::vector<std::string>{"quorvane"});
}

// The install folder and the executable inside it.
struct Tree {
  fs::path root, exe;
};

Tree make_tree(const TempDir& dir) {
  Tree tree{dir / "opt/quorvane-1.2", dir / "opt/quorvane-1.2/quorvane"};
  write_file(tree.exe, std::string(5000, 'e'));
  ::chmod(tree.exe.c_str(), 0755);
  write_file(tree.root / host_files::tree_marker, "[Desktop Entry]\nName=Quorvane\n");
  write_file(tree.root / "lib/libextra.so", "lib");
  ::chmod((tree.root / "lib/libextra.so").c_str(), 0640);
  // The link is relative and resolves from its own folder, so it also works inside a copy of the
  // tree.
  fs::create_symlink("lib/libextra.so", tree.root / "libextra.so");
  // Times are set after the files are written, because writing would set them to the present.
  set_time(tree.exe, 1700000001, 5);
  set_time(tree.root / "lib/libextra.so", 1600000000, 0);
  return tree;
}

TEST(HostCopy, InstallTreeIsCopiedWholeWithModesLinksAndTimes) {
  TempDir dir;
  const Tree tree = make_tree(dir);
  // The folder counts as an install tree for the executable inside it, while a path directly in
  // opt belongs to none.
  ASSERT_EQ(host_files::app_bundle_of(tree.exe), tree.root);
  EXPECT_FALSE(host_files::app_bundle_of(dir / "opt/quorvane"));
  auto target = host_files::host_copy_target(tree.exe, dir / "host");
  ASSERT_TRUE(target) << target.error();
  // A tree keeps its own name below the key, as in host/<key>/quorvane-1.2/quorvane. The key
  // folder is therefore two levels above the executable, not one as for a loose copy.
  const fs::path copied_tree = target->exe.parent_path();
  EXPECT_EQ(copied_tree.filename(), "quorvane-1.2");
  EXPECT_EQ(target->exe.filename(), "quorvane");

  ASSERT_TRUE(host_files::ensure_host_copy(tree.exe, *target));
  EXPECT_EQ(host_files::copy_folder_of(target->exe), copied_tree.parent_path());
  EXPECT_TRUE(host_files::copy_is_current(target->exe, tree.exe, target->length));
  EXPECT_EQ(read_file(copied_tree / "lib/libextra.so"), "lib");
  // Inside a tree each file's own mode is kept, here 0640, unlike the fixed 0755 of a loose
  // executable.
  EXPECT_EQ(stat_of(copied_tree / "lib/libextra.so").st_mode & 07777, 0640u);
  EXPECT_TRUE(same_time(copied_tree / "lib/libextra.so", tree.root / "lib/libextra.so"));
  EXPECT_TRUE(fs::is_symlink(copied_tree / "libextra.so"));
  EXPECT_EQ(fs::read_symlink(copied_tree / "libextra.so"), "lib/libextra.so");
  EXPECT_EQ(names_in(copied_tree.parent_path()), std::vector<std::string>{"quorvane-1.2"});

  // The inode of the tree's top folder is compared, since a replaced tree would come with a new
  // folder.
  const ino_t first = stat_of(copied_tree).st_ino;
  ASSERT_TRUE(host_files::ensure_host_copy(tree.exe, *target));
  EXPECT_EQ(stat_of(copied_tree).st_ino, first) << "a current tree is reused";

  // The tree's desktop entry and the executable's time are in the fingerprint.
  write_file(tree.root / host_files::tree_marker, "[Desktop Entry]\nName=Other\n");
  // The executable and its time are untouched here, so the new target comes from the changed
  // desktop entry alone.
  auto other = host_files::host_copy_target(tree.exe, dir / "host");
  ASSERT_TRUE(other);
  EXPECT_NE(other->exe, target->exe);
}

TEST(HostCopy, DamagedTreeIsReplaced) {
  TempDir dir;
  const Tree tree = make_tree(dir);
  auto target = host_files::host_copy_target(tree.exe, dir / "host");
  ASSERT_TRUE(target);
  ASSERT_TRUE(host_files::ensure_host_copy(tree.exe, *target));
  // Seven bytes in place of 5000: the copied executable no longer matches, and the next call has
  // to put a whole tree back under the same name.
  write_file(target->exe, "damaged");
  ASSERT_TRUE(host_files::ensure_host_copy(tree.exe, *target));
  EXPECT_TRUE(host_files::copy_is_current(target->exe, tree.exe, target->length));
  EXPECT_EQ(names_in(target->exe.parent_path().parent_path()),
            std::vector<std::string>{"quorvane-1.2"});
}

// A copy that fails half-way (a socket file in the tree cannot be copied)
// leaves neither the target nor a temporary folder behind.
TEST(HostCopy, FailedTreeCopyLeavesNothing) {
  TempDir dir;
  const Tree tree = make_tree(dir);
  // A named pipe is no regular file, folder or link. Naming the target still succeeds with it in
  // the tree; the refusal comes from the copy.
  ASSERT_EQ(::mkfifo((tree.root / "zz-fifo").c_str(), 0600), 0);
  auto target = host_files::host_copy_target(tree.exe, dir / "host");
  ASSERT_TRUE(target);
  auto result = host_files::ensure_host_copy(tree.exe, *target);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("copy install tree from " + tree.root.string()), std::string::npos)
      << result.error();
  // The list is empty whether the key folder was left empty or does not exist, and either is
  // accepted.
  EXPECT_TRUE(names_in(target->exe.parent_path().parent_path()).empty());
}

// The key is the first 6 bytes of the SHA-256 digest of the executable's
// bytes, and for a tree of its time and desktop entry after them: copies
// made by earlier builds keep their names. The executable is longer than
// one read of the digest.
TEST(HostCopy, KeyIsTheDigestOfTheExecutable) {
  TempDir dir;
  std::string bytes(600001, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of a power of
  // two: byte 256 holds 5, not 0. Blocks hashed twice or out of order would change the digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  write_file(dir / "build/quorvane", bytes);
  auto loose = host_files::host_copy_target(dir / "build/quorvane", dir / "host");
  ASSERT_TRUE(loose) << loose.error();
  // The digest is written out, so a change in what is hashed, or in which order, fails here even
  // if the code still agrees with itself.
  EXPECT_EQ(loose->exe, dir / "host/ff8bf25a6b19/quorvane");
  EXPECT_EQ(loose->length, bytes.size());

  const Tree tree = make_tree(dir);
  write_file(tree.exe, bytes);
  // Rewriting the executable gave it the present time, which is part of a tree's key. Without
  // setting it back the expected name could not be fixed.
  set_time(tree.exe, 1700000001, 5);
  auto in_tree = host_files::host_copy_target(tree.exe, dir / "host");
  ASSERT_TRUE(in_tree) << in_tree.error();
  EXPECT_EQ(in_tree->exe, dir / "host/bcba58f5aaf2/quorvane-1.2/quorvane");
  EXPECT_EQ(in_tree->length, bytes.size());
}

// A copy holds the bytes its key was computed from: an executable rewritten
// in place or replaced since then is not copied under that key.
TEST(HostCopy, AnExecutableChangedAfterItsKeyIsNotCopied) {
  struct Case {
    bool in_tree;
    bool renamed;  // a new file renamed over it, else rewritten in place
  };
  // All four combinations run, each in a fresh folder, so that no copy from an earlier case can be
  // found.
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    TempDir dir;
    fs::path exe = dir / "build/quorvane";
    if (c.in_tree) {
      exe = make_tree(dir).exe;
    } else {
      write_file(exe, std::string(5000, 'e'));
      ::chmod(exe.c_str(), 0755);
    }
    // The target is named from the old bytes; the change below falls between the two calls.
    auto target = host_files::host_copy_target(exe, dir / "host");
    ASSERT_TRUE(target);
    const fs::path changed = c.renamed ? dir / "new-quorvane" : exe;
    // The new content is also 5000 bytes long, so the length alone cannot give the change away.
    write_file(changed, std::string(5000, 'f'));
    ::chmod(changed.c_str(), 0755);
    set_time(changed, 1800000000, 0);  // as a copy made now would be, within a clock tick
    // After the rename the path leads to a different file with the same name, while a rewrite in
    // place keeps the file and changes its bytes.
    if (c.renamed) fs::rename(changed, exe);
    auto result = host_files::ensure_host_copy(exe, *target);
    ASSERT_FALSE(result) << c.in_tree << c.renamed;
    EXPECT_EQ(result.error(), exe.string() + " changed after its copy was named");
    // The refusal must also leave nothing under the key, neither a finished copy nor a temporary
    // one.
    EXPECT_TRUE(names_in(host_files::copy_folder_of(target->exe)).empty())
        << c.in_tree << c.renamed;
  }
}

// Gives the number of a process that has ended. _exit leaves without running the exit handlers
// inherited from the test program, and waitpid collects the child, as an uncollected one would
// still hold its number.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A host killed while it copied leaves its temporary copy in the key folder;
// the next copy removes it, but not one of a process that still runs.
TEST(HostCopy, LeftoversOfDeadCopiersAreRemoved) {
  TempDir dir;
  const Tree tree = make_tree(dir);
  auto target = host_files::host_copy_target(tree.exe, dir / "host");
  ASSERT_TRUE(target);
  const fs::path key = target->exe.parent_path().parent_path();
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getpid());
  // A temporary copy is named after the target with a leading dot, followed by the process number,
  // another number and ".partial". The test's own number serves as that of a process that surely
  // still runs.
  write_file(key / (".quorvane-1.2." + dead + ".0.partial/quorvane"), "half");
  write_file(key / (".quorvane-1.2." + live + ".7.partial/quorvane"), "busy");
  // It ends like a temporary copy but carries no process number, so it must be left alone.
  write_file(key / ".notes.partial", "not a copy");
  ASSERT_TRUE(host_files::ensure_host_copy(tree.exe, *target));
  EXPECT_EQ(names_in(key),
            (std::vector<std::string>{".notes.partial", ".quorvane-1.2." + live + ".7.partial",
                                      "quorvane-1.2"}));

  // The same for a loose executable's temporary file, also when its copy is current.
  const fs::path exe = dir / "build/quorvane";
  write_file(exe, "loose");
  ::chmod(exe.c_str(), 0755);
  auto loose = host_files::host_copy_target(exe, dir / "host");
  ASSERT_TRUE(loose);
  ASSERT_TRUE(host_files::ensure_host_copy(exe, *loose));
  // Placed after the copy was made, so the next call finds a current copy with nothing to write
  // and still has to clear this file.
  write_file(loose->exe.parent_path() / (".quorvane." + dead + ".3.partial"), "half");
  ASSERT_TRUE(host_files::ensure_host_copy(exe, *loose));
  EXPECT_EQ(names_in(loose->exe.parent_path()), std::vector<std::string>{"quorvane"});
}

TEST(HostCopy, RemoveStaleCopiesKeepsWhatRuns) {
  TempDir dir;
  const fs::path copies = dir / "host";
  write_file(copies / "aaaaaaaaaaaa/quorvane", "keeper's");
  write_file(copies / "bbbbbbbbbbbb/tree/quorvane", "old");
  write_file(copies / "cccccccccccc/quorvane", "host's own");
  write_file(copies / "stray-file", "x");
  const fs::path running = copies / "cccccccccccc/quorvane";
  write_file(running.string() + ".old", "leftover");
  // The folders of the running executable and of the keeper's one stay. Everything else in the
  // copies folder goes, loose files included, and so does the ".old" file beside the running
  // executable.
  host_files::remove_stale_copies(copies, running, copies / "aaaaaaaaaaaa/quorvane");
  EXPECT_EQ(names_in(copies), (std::vector<std::string>{"aaaaaaaaaaaa", "cccccccccccc"}));
  EXPECT_FALSE(fs::exists(running.string() + ".old"));

  // With the running executable outside the copies folder and no keeper given, nothing is left to
  // protect and the folder is emptied.
  host_files::remove_stale_copies(copies, dir / "elsewhere/quorvane", std::nullopt);
  EXPECT_TRUE(names_in(copies).empty());
}

// The keeper starts in a session of its own, in its folder, with the
// argument, the crash-report switch and null standard streams.
TEST(KeeperLaunch, StartsDetachedWithItsEnvironment) {
  TempDir dir;
  const fs::path exe = dir / "copy/quorvane";
  const fs::path report = dir / "report";
  // The script stands in for the keeper and reports what it was started with, one item a line in
  // the order read below. It writes to a .tmp file and renames it, so a report under the final
  // name is complete.
  write_file(exe,
             "#!/bin/sh\n{ echo \"$*\"; echo \"$QUORVANE_CRASH_REPORTS\"; pwd; "
             "ps -o sid= -p $$ | tr -d ' '; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; } > " +
                 report.string() + ".tmp; mv " + report.string() + ".tmp " + report.string() +
                 "\n");
  ::chmod(exe.c_str(), 0755);
  // No user manager answers: the keeper starts as a plain child.
  bool asked = false;
  // The callback answers whether the user's manager is there. It is called by the launch itself,
  // which the flag proves.
  auto pid = host_files::launch_terminal_keeper(exe, true, [&] {
    asked = true;
    return false;
  });
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(asked);
  int status = 0;
  // Waiting works because the keeper is a direct child, and once it has ended its report is
  // complete.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  const std::string text = read_file(report);
  std::istringstream lines(text);
  std::string args, crash, cwd, sid, in, err;
  std::getline(lines, args);
  std::getline(lines, crash);
  std::getline(lines, cwd);
  std::getline(lines, sid);
  std::getline(lines, in);
  std::getline(lines, err);
  EXPECT_EQ(args, "--terminal-keeper");
  EXPECT_EQ(crash, "1");
  EXPECT_EQ(cwd, exe.parent_path().string());
  // A session leader's session number equals its process number, which shows that the keeper is in
  // a session of its own.
  EXPECT_EQ(sid, std::to_string(*pid));
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(err, "/dev/null");

  auto missing =
      host_files::launch_terminal_keeper(dir / "nowhere/quorvane", false, [] { return false; });
  // A failure before the program runs comes back to the caller as an error, with the step and the
  // system's reason, and not as the number of a process that soon ends.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "could not enter " + (dir / "nowhere").string() + ": No such file or directory");
}

TEST(KeeperLaunch, TheCommandInAScopeOrPlain) {
  EXPECT_EQ(host_files::keeper_command("/copies/k/quorvane", false),
            (std::vector<std::string>{"/copies/k/quorvane", "--terminal-keeper"}));
  // The "--" ends systemd-run's own options, so "--terminal-keeper" is passed to the keeper and
  // not taken as one of them.
  EXPECT_EQ(host_files::keeper_command("/copies/k/quorvane", true),
            (std::vector<std::string>{"systemd-run", "--user", "--scope", "--quiet", "--collect",
                                      "--", "/copies/k/quorvane", "--terminal-keeper"}));
}

// Where the user's manager answers, the keeper is started through
// systemd-run, which becomes the keeper itself: here a stand-in on the PATH
// that notes its arguments and runs the command after "--".
TEST(KeeperLaunch, InAScopeWhereTheUserManagerAnswers) {
  TempDir dir;
  const fs::path exe = dir / "copy/quorvane";
  const fs::path report = dir / "report";
  // The loop shifts arguments away up to "--", one more shift drops that, and exec runs the rest
  // in the same process, which keeps the process number.
  write_file(dir / "bin/systemd-run",
             "#!/bin/sh\necho \"$*\" > " + (dir / "scope-args").string() +
                 "\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
  ::chmod((dir / "bin/systemd-run").c_str(), 0755);
  write_file(exe, "#!/bin/sh\n{ echo \"$*\"; echo $$; } > " + report.string() + ".tmp; mv " +
                      report.string() + ".tmp " + report.string() + "\n");
  ::chmod(exe.c_str(), 0755);
  const char* path = std::getenv("PATH");
  test_support::ScopedEnv on_path("PATH", (dir / "bin").string() + ":" + (path ? path : "/bin"));

  auto pid = host_files::launch_terminal_keeper(exe, false, [] { return true; });
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(read_file(dir / "scope-args"),
            "--user --scope --quiet --collect -- " + exe.string() + " --terminal-keeper\n");
  // The script's own number equals the one the launch returned, so the caller holds the keeper's
  // process and not that of a wrapper around it.
  EXPECT_EQ(read_file(report), "--terminal-keeper\n" + std::to_string(*pid) + "\n");
}

}  // namespace
