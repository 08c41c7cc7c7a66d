// The headless log: opened 0600 without following a link, rotated at
// exactly 5 MiB, the standard streams pointed at it; every failure leaves
// the streams alone.
#include "host/headless_log/headless_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shared/ipc/test_support.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ftruncate sets the length without writing data, so a file of several MiB costs almost nothing
// and reads as zeros. The mode given to open is filtered by the umask and ignored when the file
// already exists, hence the fchmod afterwards.
void make_file(const fs::path& path, std::uint64_t size, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::fchmod(fd, mode);
  ::close(fd);
}

mode_t mode_of(const fs::path& path) {
  // lstat describes a link itself, not its target. If it fails, the zeroed struct gives mode 0,
  // which no expectation here accepts.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs the body in a child (the standard streams are the child's to move)
// and gives its exit status.
template <class Body>
int in_child(Body body) {
  // A gtest failure recorded in the child would not reach the parent, so bodies report through
  // exit codes. _exit also skips the flush of stdio buffers, so a body that writes to a buffered
  // stream has to flush it first.
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128, which stays apart from 0 and from the codes 1 and 2 the
  // bodies use.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class HeadlessLog : public ::testing::Test {
 protected:
  // Declared first because members are initialized in order and both paths below call root().
  test_support::TempRuntime runtime_;
  fs::path log_ = runtime_.root() / "headless.log";
  fs::path aside_ = runtime_.root() / "headless.log.1";
};

TEST_F(HeadlessLog, ANewLogIsThisUsersAlone) {
  auto fd = headless_log::open_rotated(log_);
  ASSERT_TRUE(fd);
  EXPECT_EQ(mode_of(log_), 0600u);
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The FIFO case below needs an open that does not wait, yet the descriptor handed back has to be
  // a blocking one.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(HeadlessLog, AnOlderLogIsNarrowedAndAppendedTo) {
  std::ofstream(log_) << "before\n";
  ::chmod(log_.c_str(), 0666);
  auto fd = headless_log::open_rotated(log_);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd.get(), "after\n", 6), 6);
  EXPECT_EQ(read(log_), "before\nafter\n");
  EXPECT_EQ(mode_of(log_), 0600u);
}

TEST_F(HeadlessLog, RotatesFromExactlyFiveMebibytes) {
  // One byte under the threshold the file stays in place; the second make_file below truncates the
  // same path and grows it to the threshold itself, where it moves aside.
  make_file(log_, headless_log::rotate_at - 1);
  ASSERT_TRUE(headless_log::open_rotated(log_));
  EXPECT_FALSE(fs::exists(aside_));
  EXPECT_EQ(fs::file_size(log_), headless_log::rotate_at - 1);

  make_file(log_, headless_log::rotate_at);
  ASSERT_TRUE(headless_log::open_rotated(log_));
  EXPECT_EQ(fs::file_size(aside_), headless_log::rotate_at);
  EXPECT_EQ(fs::file_size(log_), 0u);

  // A second rotation replaces the first one's file.
  make_file(log_, headless_log::rotate_at + 7);
  ASSERT_TRUE(headless_log::open_rotated(log_));
  EXPECT_EQ(fs::file_size(aside_), headless_log::rotate_at + 7);
}

TEST_F(HeadlessLog, WhatIsNotARegularFileIsRefused) {
  const fs::path target = runtime_.root() / "elsewhere";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, log_);
  EXPECT_FALSE(headless_log::open_rotated(log_));
  EXPECT_EQ(read(target), "keep\n");

  // Removes the link, not its target. Each case reuses the path, and mkfifo fails if anything is
  // still there.
  fs::remove(log_);
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  EXPECT_FALSE(headless_log::open_rotated(log_));  // without waiting for a reader

  fs::remove(log_);
  fs::create_directory(log_);
  EXPECT_FALSE(headless_log::open_rotated(log_));
}

TEST_F(HeadlessLog, TheStreamsFollowTheRotation) {
  const fs::path log = log_;
  const fs::path aside = aside_;
  EXPECT_EQ(in_child([&] {
              // stderr is unbuffered, so "first" is in the file before truncate extends it to the
              // threshold with zeros. Those 6 bytes count towards the size, so the file set aside
              // is exactly rotate_at long.
              headless_log::redirect_std(headless_log::open_rotated(log));
              std::fputs("first\n", stderr);
              if (headless_log::rotate_if_due(log)) ::_exit(1);  // too small yet
              ::truncate(log.c_str(), static_cast<off_t>(headless_log::rotate_at));
              if (!headless_log::rotate_if_due(log)) ::_exit(2);
              // No second redirect_std call comes before this, so the line reaches the new log
              // only if rotate_if_due moved the streams itself.
              std::fputs("second\n", stdout);
              std::fflush(stdout);
            }),
            0);
  EXPECT_EQ(read(log_), "second\n");
  EXPECT_EQ(fs::file_size(aside_), headless_log::rotate_at);
}

TEST_F(HeadlessLog, InstallsInTheSupportFolder) {
  const fs::path data_home = runtime_.root() / "share";
  EXPECT_EQ(in_child([&] {
              ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
              ::setenv("QUORVANE_DATA_DIR", "/nonexistent", 1);
              auto installed = headless_log::install();
              if (!installed) ::_exit(1);
              std::fputs("to the log\n", stderr);
            }),
            0);
  // Nothing in the test creates these folders, so install() has to make them. The other variable
  // set in the child names a folder that does not exist and has no effect on the path.
  EXPECT_EQ(read(data_home / "com.quorvane.desktop" / "logs" / "headless.log"), "to the log\n");
}

TEST_F(HeadlessLog, WithoutAPlaceTheStreamsStay) {
  const fs::path blocker = runtime_.root() / "share";
  // A regular file cannot hold subfolders, so creating the log's folder beneath it fails.
  std::ofstream(blocker) << "a file where the folder would go\n";
  EXPECT_EQ(in_child([&] {
              ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
              struct stat before {
              }, after{};
              ::fstat(STDERR_FILENO, &before);
              if (headless_log::install()) ::_exit(1);
              ::fstat(STDERR_FILENO, &after);
              // An inode number is unique only within one device, so both are needed to tell that
              // stderr is still the same open file.
              if (before.st_ino != after.st_ino || before.st_dev != after.st_dev) ::_exit(2);
            }),
            0);
}

}  // namespace
