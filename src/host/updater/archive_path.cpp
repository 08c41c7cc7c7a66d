// Checking archive entry names and link targets.
#include "host/updater/archive_path.hpp"

#include <vector>

namespace updater::archive_path {

namespace {

// The parts between "/", without empty and "." parts.
std::vector<std::string_view> parts_of(std::string_view path) {
  // The parts are views into the caller's text, so they hold only as long as that text does.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    // Without this break the last part would loop for ever: npos + 1 wraps to 0, so nothing would
    // be removed from the path.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool holds_forbidden_byte(std::string_view text) {
  return text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

}  // namespace

base::Result<std::string> entry(std::string_view name) {
  if (name.size() > kMaxName) return base::fail("an entry name is too long");
  if (holds_forbidden_byte(name)) return base::fail("an entry name holds a NUL or a backslash");
  if (name.starts_with('/')) return base::fail("an entry has an absolute path");
  std::string joined;
  for (std::string_view part : parts_of(name)) {
    // Refused even where the path would stay inside, as in "a/../b". An entry such as "./a//b/"
    // passes and becomes "a/b".
    if (part == "..") return base::fail("an entry leaves the archive's folder");
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return base::fail("an entry has no name");
  return joined;
}

base::Result<void> link_target(std::string_view link, std::string_view target) {
  if (target.empty()) return base::fail("a link has no target");
  if (target.size() > kMaxName) return base::fail("a link target is too long");
  if (holds_forbidden_byte(target)) return base::fail("a link target holds a NUL or a backslash");
  if (target.starts_with('/')) return base::fail("a link points to an absolute path");
  // The link's folder lies this many folders below its top folder.
  const std::size_t depth = parts_of(link).size() - 1;
  // The count relies on a link name that `entry` gave, which has at least one part; with none, the
  // subtraction above would wrap.
  if (depth == 0) return base::fail("a link lies beside the archive's top folder");
  // For the link "app/lib/x" the depth is 2. The target "../y" climbs once and reaches "app/y",
  // which is allowed; "../../y" climbs twice, which would leave "app", and is refused. For "app/x"
  // the depth is 1, so a single ".." is already too many.
  std::size_t climbs = 0;
  bool descending = false;
  for (std::string_view part : parts_of(target)) {
    if (part != "..") {
      descending = true;
    } else if (descending) {
      return base::fail("a link target climbs after a name");
    } else if (++climbs >= depth) {
      return base::fail("a link points out of its folder");
    }
  }
  return {};
}

}  // namespace updater::archive_path
