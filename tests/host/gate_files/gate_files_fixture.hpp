// A private folder per test with the gate's state directory inside it, a
// GateFiles whose file system is real but whose attempts can be made to
// fail, whose pauses are counted instead of slept and whose messages are
// kept, and helpers to read the files back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/gate_files/gate_files.hpp"
#include "shared/store/scoped_env.hpp"

namespace gate_files_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline mode_t mode_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class GateFilesTest : public ::testing::Test {
 protected:
  GateFilesTest() : state_dir_(gate_files::state_dir_variable, (root() / "gate").string()) {}

  const fs::path& root() const { return root_.path(); }
  fs::path gate() const { return root() / "gate"; }
  std::string file(std::string_view name) const { return read_file(gate() / name); }

  // The real file system, except that the first `failures_left` attempts
  // fail as a full disk would.
  gate_files::GateFileIo io() {
    gate_files::GateFileIo real = gate_files::GateFileIo::system();
    return gate_files::GateFileIo{
        .replace =
            [this, replace = real.replace](const fs::path& path, std::string_view bytes) {
              ++attempts_;
              if (failures_left_ > 0) {
                --failures_left_;
                return base::Result<void>(base::fail("No space left on device"));
              }
              return replace(path, bytes);
            },
        .pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); },
        .report = [this](std::string_view line) { messages_.emplace_back(line); },
    };
  }

  store_test::TempDir root_;
  store_test::ScopedEnv state_dir_;
  int failures_left_ = 0;
  int attempts_ = 0;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<std::string> messages_;
  gate_files::GateFiles files_{io()};
};

}  // namespace gate_files_test
