// Test support: the copy of the build that a keeper is launched from,
// placed as a hard link to the build itself. A test with a fresh data
// folder otherwise has its first keeper launch copy and flush the whole
// executable (hundreds of megabytes under the sanitizers). The link is a
// current copy by the product's own rule (same bytes, length and time), and
// nothing writes to a copy in place: a copy is replaced by a rename.
//
// A host without a keeper removes every copy when it starts, so the link is
// placed just before a launch: from the test's own launch-from function.
// Only for tests that are not about making the copy. Needs the host_files
// module in the test executable.
//
// Each link made or removed changes the build's status time, and the
// product's copy takes a status change while it copies for a change of the
// executable: a test that lets the product copy the build, while others link
// it, copies from a private copy of the build.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"

namespace test_support {

// Links `exe`'s copy into `copies_dir` (a support folder's "host" folder)
// unless one is there. Where no link can be made (another file system, say)
// nothing is placed and the product copies as it always does.
inline void link_host_copy(const std::filesystem::path& exe,
                           const std::filesystem::path& copies_dir) {
  namespace fs = std::filesystem;
  // Where the copy goes within a copies folder: the build's digest names
  // it, read once per process.
  static std::mutex mutex;
  static std::map<fs::path, std::optional<fs::path>> placed;
  std::optional<fs::path> inside;
  {
    std::lock_guard lock(mutex);
    auto known = placed.find(exe);
    if (known == placed.end()) {
      auto target = host_files::host_copy_target(exe, copies_dir);
      known =
          placed
              .emplace(exe,
                       target ? std::optional<fs::path>(target->exe.lexically_relative(copies_dir))
                              : std::nullopt)
              .first;
    }
    inside = known->second;
  }
  if (!inside) return;
  const fs::path copy = copies_dir / *inside;
  if (!host_files::make_private_folders(copy.parent_path())) return;
  std::error_code error;
  fs::create_hard_link(exe, copy, error);
}

}  // namespace test_support
