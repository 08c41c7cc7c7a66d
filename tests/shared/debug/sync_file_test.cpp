// The sync log's file in a directory others may share: permissions,
// symbolic links, foreign files and the size bound.
#include "shared/debug/sync_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "shared/debug/log.hpp"
#include "shared/debug/private_tmp.hpp"

namespace {

namespace fs = std::filesystem;
using SyncFile = test_support::PrivateTmp;

// ftruncate extends the file without writing data, so even a file at the size limit is made
// quickly; it reads back as zero bytes. A failed ASSERT here leaves only this helper, not the
// calling test.
void make_file_of_size(const fs::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST_F(SyncFile, CreatedPrivateWhateverTheUmask) {
  // With nothing masked, the file gets exactly the mode the logger asks for. The umask belongs to
  // the whole process, so it is restored before an assertion can leave the test.
  mode_t old = ::umask(0);
  debug::log("test", "private");
  ::umask(old);
  struct stat status {};
  ASSERT_EQ(::stat(debug::sync_log_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SyncFile, OlderWorldReadableFileIsMadePrivate) {
  make_file_of_size(debug::sync_log_path(), 0);
  ::chmod(debug::sync_log_path().c_str(), 0666);
  // The mode must be tightened and the line still written: a file of one's own is repaired, not
  // refused.
  debug::log("test", "private now");
  struct stat status {};
  ASSERT_EQ(::stat(debug::sync_log_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(SyncFile, SymbolicLinkIsNotFollowed) {
  fs::path target = dir_ / "victim";
  make_file_of_size(target, 0);
  fs::create_symlink(target, debug::sync_log_path());
  // Appending and starting afresh open the file for different ends, so both are tried against the
  // link.
  debug::log("test", "must not reach the victim");
  debug::start_sync_log("host session");
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(fs::is_symlink(debug::sync_log_path()));

  // A dangling link is not followed to create its target either.
  fs::remove(target);
  debug::log("test", "nor create it");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SyncFile, PlantedFifoDoesNotHoldTheLogger) {
  ASSERT_EQ(::mkfifo(debug::sync_log_path().c_str(), 0666), 0);
  // Opening a fifo for writing normally waits for a reader, so the call runs on another thread
  // under a time limit.
  auto logged = std::async(std::launch::async, [] { debug::log("test", "into a fifo"); });
  // The future of std::async waits in its destructor. Without a reader to release the writer, the
  // failing test would hang instead of reporting.
  if (logged.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck writer go before failing.
    ::close(::open(debug::sync_log_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    FAIL() << "log blocked on a fifo";
  }
}

TEST_F(SyncFile, SecondNameForAnotherFileIsRefused) {
  fs::path other = dir_ / "other";
  make_file_of_size(other, 0);
  // A hard link opens like a plain file, so refusing symbolic links does not help; its link count
  // of 2 gives it away.
  fs::create_hard_link(other, debug::sync_log_path());
  debug::log("test", "must not reach the other file");
  EXPECT_EQ(fs::file_size(other), 0u);
}

TEST_F(SyncFile, FileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  make_file_of_size(debug::sync_log_path(), 0);
  // Root can write the file whatever its mode, so only a look at the owner keeps the line out.
  ASSERT_EQ(::chown(debug::sync_log_path().c_str(), 65534, 65534), 0);
  debug::log("test", "must not reach another user's file");
  debug::start_sync_log("host session");
  EXPECT_EQ(fs::file_size(debug::sync_log_path()), 0u);
}

TEST_F(SyncFile, RotatesWhenFullBeforeAppending) {
  const auto full = debug::sync_file::rotate_at;
  fs::path rotated = dir_ / "quorvane-sync.log.1";

  // One byte under the limit the line is still appended, although it carries the file past it: the
  // size before the write decides.
  make_file_of_size(debug::sync_log_path(), full - 1);
  debug::log("test", "just fits");
  EXPECT_FALSE(fs::exists(rotated));
  EXPECT_GT(fs::file_size(debug::sync_log_path()), full - 1);

  // Now at or past the limit: moved aside, replacing an older copy.
  make_file_of_size(rotated, 7);
  debug::log("test", "fresh file");
  EXPECT_GE(fs::file_size(rotated), full);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("fresh file"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(debug::sync_log_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SyncFile, ConcurrentWritersRotateOnce) {
  const auto full = debug::sync_file::rotate_at;
  // The file is full from the start. A writer acting on the old size after another had rotated
  // would move the fresh, small file over the full one, which the size check below would show.
  make_file_of_size(debug::sync_log_path(), full);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 20; ++i) debug::log("test", "after the limit");
    });
  }
  for (auto& writer : writers) writer.join();

  // Every line is in one of the two files, and the full file was not
  // replaced by a nearly empty one.
  fs::path rotated = dir_ / "quorvane-sync.log.1";
  ASSERT_TRUE(fs::exists(rotated));
  EXPECT_GE(fs::file_size(rotated), full);
  // The first `full` bytes are filler and are cut off. Anything behind them was appended by a
  // writer that still held the old file, and counts too: 8 writers with 20 lines each make 160.
  std::string text = read_file(rotated).substr(full) + read_file(debug::sync_log_path());
  std::size_t count = 0;
  // Stepping one past each match makes the next search find a later line, not the same one again.
  for (std::size_t at = 0; (at = text.find("after the limit\n", at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, 160u);
}

}  // namespace
