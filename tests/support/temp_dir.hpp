// Test support: a private temporary folder for one test, removed with
// everything in it when the value goes.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  // A new folder "<prefix>-XXXXXX" in `parent`; when none is given, in
  // TMPDIR when that names a folder, else in /tmp. Aborts the test program
  // when none can be made.
  explicit TempDir(const std::string& prefix = "quorvane-test",
                   const std::filesystem::path& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
