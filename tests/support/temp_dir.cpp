#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

namespace test_support {

TempDir::TempDir(const std::string& prefix) {
  std::string base = "/tmp";
  struct stat info {};
  if (const char* tmpdir = ::getenv("TMPDIR");
      tmpdir != nullptr && *tmpdir != '\0' && ::stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode)) {
    base = tmpdir;
  }
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(("mkdtemp " + pattern).c_str());
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
