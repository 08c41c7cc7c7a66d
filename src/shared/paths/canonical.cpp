// A canonical path on Linux starts with "/", so it never carries the
// verbatim prefix that the display form of a path strips: the path is
// returned as the file system spells it, bytes intact, and turned into text
// only where it is shown.
#include "shared/paths/canonical.hpp"

#include <sys/stat.h>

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

base::Result<fs::path> canonical_entry(const fs::path& path) {
  auto missing = [&](const std::string& reason) {
    return base::fail("This path does not exist: " + shown(path) + ": " + reason);
  };
  if (path.native().find('\0') != std::string::npos) {
    return missing(std::make_error_code(std::errc::invalid_argument).message());
  }
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  const fs::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..") return canonical_path(path);
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) parent = ".";
  auto folder = resolve(parent);
  if (!folder) return missing(folder.error());
  fs::path entry = *folder / name;
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) return missing(std::generic_category().message(errno));
  return entry;
}

}  // namespace paths
