// With sync debug on, a session's output is kept in a journal file: in the
// private per-user directory, readable by the user alone, never written
// through a symbolic link.
#include "host/core/session_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shared/debug/log.hpp"
#include "shared/ipc/unix.hpp"
#include "stream_test_core.hpp"

namespace core_test {
namespace {

using SessionJournalTest = StreamCoreTest;

TEST_F(SessionJournalTest, OutputIsKeptPrivatelyWhileSyncDebugIsOn) {
  auto core = stream_core();
  add_session(*core, "s1");
  core->on_terminal_data("s1", "before ");
  // Sync debug is on for the middle chunk alone, so the exact match on "secret\r\n" below shows
  // that neither "before " nor "after" reaches the journal and that the carriage return is kept.
  debug::set_sync_debug(true);
  core->on_terminal_data("s1", "secret\r\n");
  debug::set_sync_debug(false);
  core->on_terminal_data("s1", "after");

  const auto path = core::session_journal_path("s1");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), *ipc::unix::private_dir());
  EXPECT_EQ(path->filename(), "quorvane-journal-s1.log");
  EXPECT_EQ(test_pty::read_file(*path), "secret\r\n");
  struct stat status {};
  ASSERT_EQ(::stat(path->c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "quorvane-journal-s1.log"));
}

TEST_F(SessionJournalTest, ALinkPlantedAsTheJournalIsNotFollowed) {
  const auto path = core::session_journal_path("s2");
  ASSERT_TRUE(path);
  // The inner block closes the stream, so "mine" is on disk before the append runs.
  const fs::path target = dir_ / "target";
  { std::ofstream(target) << "mine"; }
  fs::create_symlink(target, *path);
  core::append_session_journal("s2", "output");
  EXPECT_EQ(test_pty::read_file(target), "mine");
  // is_symlink looks at the link itself, so a regular file put in its place would fail here.
  EXPECT_TRUE(fs::is_symlink(*path));
}

TEST(SessionJournalPath, IdsThatNameAnotherFileHaveNone) {
  // The last id holds one backslash, refused although POSIX allows it in file names.
  for (const char* id : {"", "..", ".", "a/b", "..\\x"}) {
    EXPECT_FALSE(core::session_journal_path(id)) << id;
  }
}

}  // namespace
}  // namespace core_test
