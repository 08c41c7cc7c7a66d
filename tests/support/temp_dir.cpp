#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

namespace test_support {

TempDir::TempDir(const std::string& prefix, const std::filesystem::path& parent) {
  // A TMPDIR that another test pointed at a folder it has since removed is
  // passed over for /tmp.
  std::string base = parent.empty() ? "/tmp" : parent.string();
  struct stat info {};
  if (const char* tmpdir = ::getenv("TMPDIR"); parent.empty() && tmpdir != nullptr &&
                                               *tmpdir != '\0' && ::stat(tmpdir, &info) == 0 &&
                                               S_ISDIR(info.st_mode)) {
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
