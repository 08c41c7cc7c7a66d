// What stands where the state file should be: a FIFO, a link to a device or
// a file far too large fails the load at once with a sentence naming the
// path, and is left exactly where and as it was; an ordinary file loads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"
#include "shared/store/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using store::DesktopStore;

class FileKind : public store_test::StoreTest {
 protected:
  // Nothing was written beside the refused file: no temporary file, no
  // copy kept aside.
  void expect_nothing_beside() const {
    for (const auto& entry : fs::directory_iterator(dir())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("quorvane.json."), std::string::npos) << name;
    }
  }
};

TEST_F(FileKind, AFifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo(state_path().c_str(), 0600), 0);
  auto store = DesktopStore::load(state_path());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), state_path().string() + " is not a regular file");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(state_path())));
  expect_nothing_beside();
}

TEST_F(FileKind, ALinkToADeviceIsRefused) {
  fs::create_symlink("/dev/zero", state_path());
  auto store = DesktopStore::load(state_path());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), state_path().string() + " is not a regular file");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(state_path())));
  EXPECT_EQ(fs::read_symlink(state_path()), "/dev/zero");
  expect_nothing_beside();
}

TEST_F(FileKind, AFileOverTheLimitIsRefusedUnread) {
  // Sparse: the size is there, the disk blocks are not.
  store_test::write_file(state_path(), "{");
  fs::resize_file(state_path(), store::durable::max_read_bytes + 1);
  auto store = DesktopStore::load(state_path());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(),
            state_path().string() + " is larger than 64 MiB, more than this file ever holds");
  EXPECT_EQ(fs::file_size(state_path()), store::durable::max_read_bytes + 1);
  expect_nothing_beside();
}

TEST_F(FileKind, AnOrdinaryFileStillLoads) {
  store_test::write_file(
      state_path(),
      R"({"host":{"id":"h1","name":"old"},"settings":{"defaultShellId":"bash","port":1}})");
  auto store = DesktopStore::load(state_path());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->state().host.id, "h1");
}

}  // namespace
