// A private folder for one test, with TMPDIR (and so the sync log) inside it
// and APPDATA unset, and helpers to read files back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "shared/store/desktop_store.hpp"
#include "shared/store/scoped_env.hpp"
#include "support/manual_clock.hpp"

namespace store_test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Loads on a clock that stands at `ms` past the Unix epoch.
inline store::LoadOptions at_unix_ms(std::int64_t ms) {
  return {std::make_shared<test_support::ManualClock>(
      base::Clock::Mono(), base::Clock::Wall(std::chrono::milliseconds(ms)))};
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : tmpdir_("TMPDIR", dir_.path().string()),
        appdata_("APPDATA", std::nullopt),
        data_dir_("QUORVANE_DATA_DIR", std::nullopt) {}

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path state_path() const { return dir() / "quorvane.json"; }
  std::string sync_log() const { return read_file(dir() / "quorvane-sync.log"); }

  // A store over a fresh state that has not been written yet.
  store::DesktopStore fresh_store() const {
    store::StoredState state = store::StoredState::fresh();
    state.host.name = "box";
    return store::DesktopStore(state_path(), std::move(state));
  }

  // Whether an operation wrote the state file: remove it, run, look.
  template <class F>
  bool writes_file(F&& operation) {
    std::filesystem::remove(state_path());
    operation();
    return std::filesystem::exists(state_path());
  }

 private:
  TempDir dir_;
  ScopedEnv tmpdir_;
  ScopedEnv appdata_;
  ScopedEnv data_dir_;
};

}  // namespace store_test
