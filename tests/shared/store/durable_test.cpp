// What makes a save survive a power loss, watched through the replaceable
// system calls: the temporary file is flushed before the rename, the folder
// after it, a new folder into the folder above; and a flush that fails is a
// failed save that leaves the old document in place.
#include "shared/store/durable.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "shared/store/desktop_store.hpp"
#include "shared/store/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using store::durable::SystemCalls;
using store_test::at_unix_ms;
using store_test::read_file;
using store_test::write_file;

// The calls made while a Recorder lives, and the path whose flush fails.
struct Recorded {
  std::vector<std::string> calls;
  std::string failing_fsync;  // empty: none fails
  int fsync_error = EIO;
};
Recorded* recorded = nullptr;

std::string path_of(int fd) {
  char target[PATH_MAX];
  const ssize_t n =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n < 0 ? "?" : std::string(target, static_cast<std::size_t>(n));
}

int recording_fsync(int fd) {
  const std::string path = path_of(fd);
  recorded->calls.push_back("fsync " + path);
  if (path == recorded->failing_fsync) {
    errno = recorded->fsync_error;
    return -1;
  }
  return ::fsync(fd);
}

int recording_rename(const char* from, const char* to) {
  recorded->calls.push_back(std::string("rename ") + from + " " + to);
  return ::rename(from, to);
}

class Durable : public store_test::StoreTest {
 protected:
  Durable() : saved_(store::durable::system_calls()) {
    recorded = &log_;
    store::durable::system_calls() = SystemCalls{recording_fsync, recording_rename};
  }
  ~Durable() override {
    store::durable::system_calls() = saved_;
    recorded = nullptr;
  }

  // The temporary folder may sit behind a symbolic link; descriptors name
  // the resolved path.
  static std::string real(const fs::path& path) { return fs::weakly_canonical(path).string(); }

  Recorded log_;

 private:
  SystemCalls saved_;
};

TEST_F(Durable, SaveFlushesTheFileBeforeTheRenameAndTheFoldersAfterCreatingThem) {
  const fs::path path = dir() / "new" / "quorvane.json";
  ASSERT_TRUE(store::durable::write(path, "{}").ok());
  const std::string tmp = real(path) + ".tmp";
  EXPECT_EQ(log_.calls,
            (std::vector<std::string>{
                "fsync " + real(dir()),
                "fsync " + tmp,
                "rename " + (dir() / "new" / "quorvane.json.tmp").string() + " " + path.string(),
                "fsync " + real(dir() / "new"),
            }));

  // A folder that exists is not flushed again.
  log_.calls.clear();
  ASSERT_TRUE(store::durable::write(path, "{ }").ok());
  ASSERT_EQ(log_.calls.size(), 3u);
  EXPECT_EQ(log_.calls[0], "fsync " + tmp);
}

TEST_F(Durable, AFailedFlushFailsTheSaveAndKeepsTheOldDocument) {
  auto s = fresh_store();
  ASSERT_TRUE(s.save().ok());
  const std::string before = read_file(state_path());

  s.state().host.name = "changed";
  log_.calls.clear();
  log_.failing_fsync = real(state_path()) + ".tmp";
  auto full = s.save();
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "could not write " + state_path().string() + ".tmp: Input/output error");
  EXPECT_EQ(read_file(state_path()), before);
  for (const std::string& call : log_.calls) EXPECT_FALSE(call.starts_with("rename")) << call;

  // A folder that cannot be flushed after the rename is a failed save too;
  // one on a file system that cannot flush folders at all (EINVAL) is not.
  log_.failing_fsync = real(dir());
  auto folder = s.save();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "could not write " + state_path().string() + ": Input/output error");
  log_.fsync_error = EINVAL;
  EXPECT_TRUE(s.save().ok());
  EXPECT_NE(read_file(state_path()).find("changed"), std::string::npos);
}

TEST_F(Durable, TheQuarantineCopyIsFlushedWithItsFolderBeforeTheFreshSave) {
  write_file(state_path(), "{");
  auto loaded = store::DesktopStore::load(state_path(), at_unix_ms(7));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const std::string copy = real(state_path()) + ".corrupt-7";
  ASSERT_GE(log_.calls.size(), 2u);
  EXPECT_EQ(log_.calls[0], "fsync " + copy);
  EXPECT_EQ(log_.calls[1], "fsync " + real(dir()));

  // A copy that cannot be made durable does not count as kept: the load
  // fails and the unreadable file stays as it was.
  write_file(state_path(), "{");
  log_.failing_fsync = real(state_path()) + ".corrupt-8";
  auto refused = store::DesktopStore::load(state_path(), at_unix_ms(8));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("could not be kept aside"), std::string::npos) << refused.error();
  EXPECT_EQ(read_file(state_path()), "{");
}

}  // namespace
