// A canonical path on Linux starts with "/", so it never carries the
// verbatim prefix that the display form of a path strips: the path is
// returned as the file system spells it, bytes intact, and turned into text
// only where it is shown.
#include "host/paths/canonical.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "shared/codec/utf8.hpp"

namespace paths {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) {
  std::string text;
  codec::utf8::append_lossy(text, path.native());
  return text;
}

// The resolution both helpers share; the error is the system's reason.
base::Result<fs::path> resolve(const fs::path& path) {
  // A NUL byte would cut the path short at the system call, which would then
  // resolve some other, shorter path; no such file can exist.
  if (path.native().find('\0') != std::string::npos) {
    return base::fail(std::make_error_code(std::errc::invalid_argument).message());
  }
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return base::fail(error.message());
  return resolved;
}

}  // namespace

base::Result<fs::path> canonical_directory(const fs::path& path) {
  auto resolved = resolve(path);
  if (!resolved) {
    return base::fail("The desktop folder does not exist: " + shown(path) + ": " +
                      resolved.error());
  }
  std::error_code error;
  if (!fs::is_directory(*resolved, error)) return base::fail("The desktop path is not a folder.");
  return resolved;
}

base::Result<fs::path> canonical_path(const fs::path& path) {
  auto resolved = resolve(path);
  if (!resolved) {
    return base::fail("This path does not exist: " + shown(path) + ": " + resolved.error());
  }
  return resolved;
}

}  // namespace paths
