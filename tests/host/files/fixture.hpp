// A private folder tree for one file-operation test, with the small helpers
// the tests share: write and read a file, and the names a listing shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/files/listing.hpp"
#include "shared/store/scoped_env.hpp"

namespace files_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  auto listing = files::list_directory(folder);
  if (!listing) return {"<" + listing.error() + ">"};
  for (const auto& entry : listing->entries) names.push_back(entry.name);
  return names;
}

inline dev_t device_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_dev;
}

// A folder on another file system than the temporary folder (a tmpfs in
// /dev/shm), or an empty path when the machine has none.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const fs::path& near) {
    std::error_code error;
    if (!fs::is_directory("/dev/shm", error)) return;
    dir_.emplace("quorvane-files", "/dev/shm");
    if (device_of(dir_->path()) == device_of(near)) dir_.reset();
  }
  const fs::path& path() const { return dir_ ? dir_->path() : none_; }

 private:
  std::optional<test_support::TempDir> dir_;
  fs::path none_;
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fs::canonical(tmp_.path()); }
  fs::path file(const std::string& relative, const std::string& bytes = "x") {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
    return path;
  }
  fs::path folder(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }

  store_test::TempDir tmp_;
  fs::path root_;
};

}  // namespace files_test
