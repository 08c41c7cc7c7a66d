#include "host/files/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "host/files/copy_tree.hpp"
#include "host/files/error_text.hpp"
#include "host/files/names.hpp"
#include "host/files/no_replace.hpp"
#include "host/files/path_parts.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"

namespace files {

namespace {

namespace fs = std::filesystem;
using detail::reason;
using detail::shown;

// Names tried in one Trash before giving up; far more than a Trash holds of
// one name, and a bound on the work a full or hostile Trash can cause.
constexpr std::uint64_t max_numbered_names = 100000;

struct Trash {
  fs::path root;                // holds files/ and info/
  std::optional<fs::path> top;  // the file system's top, for relative Path= values
};

// A Trash folder level that exists or is made here: a real folder (not a
// link) owned by this user. 0 or an errno.
int private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return EPERM;
  return 0;
}

int trash_layout(const fs::path& root) {
  for (const auto& folder : {root, root / "files", root / "info"}) {
    if (int error = private_folder(folder)) return error;
  }
  return 0;
}

// The device of the nearest existing folder on the way to `path`.
std::optional<dev_t> device_towards(fs::path path) {
  while (true) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_dev;
    if (path == path.root_path() || path.empty()) return std::nullopt;
    path = path.parent_path();
  }
}

// The highest folder above `entry` still on `device`: the top of its file
// system.
fs::path top_of(const fs::path& entry, dev_t device) {
  fs::path top = entry.parent_path();
  while (top != top.root_path()) {
    struct stat info {};
    const fs::path up = top.parent_path();
    if (::stat(up.c_str(), &info) != 0 || info.st_dev != device) break;
    top = up;
  }
  return top;
}

base::Result<Trash> trash_for(const fs::path& entry, dev_t device) {
  const auto data_home = platform::dirs::data_home();
  if (data_home) {
    const fs::path home_trash = *data_home / "Trash";
    if (device_towards(home_trash) == device) {
      std::error_code ignored;
      fs::create_directories(*data_home, ignored);
      if (int error = trash_layout(home_trash)) {
        return base::fail("the Trash folder " + shown(home_trash) +
                          " cannot be used: " + reason(error));
      }
      return Trash{home_trash, std::nullopt};
    }
  }
  const fs::path top = top_of(entry, device);
  const std::string uid = std::to_string(::getuid());
  // A shared .Trash made by an administrator counts only when it is a real
  // folder with the sticky bit, so other users cannot tamper with ours.
  struct stat shared {};
  if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0 && trash_layout(top / ".Trash" / uid) == 0) {
    return Trash{top / ".Trash" / uid, top};
  }
  const fs::path own = top / (".Trash-" + uid);
  if (int error = trash_layout(own)) {
    return base::fail(
        "it is on another file system than the home folder and no Trash folder "
        "can be made at " +
        shown(own) + ": " + reason(error));
  }
  return Trash{own, top};
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// The Path= value: the path's bytes, percent-encoded as in a URI.
std::string encoded(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string deletion_date() {
  // Local time without a zone, as the layout prescribes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(text, n);
}

// Writes info/<name>.trashinfo, claiming the name; EEXIST when it is taken.
int claim_name(const fs::path& info_path, const std::string& contents) {
  platform::posix::UniqueFd fd(
      ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  int error = platform::posix::write_all(fd.get(), contents) ? 0 : errno;
  // The record must outlive a crash as surely as the move it describes.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error != 0) ::unlink(info_path.c_str());
  return error;
}

// Moves one entry into `trash`; the reason on failure.
base::Result<void> trash_one(const fs::path& entry, const std::string& name, const Trash& trash) {
  const fs::path recorded = trash.top ? entry.lexically_relative(*trash.top) : entry;
  const std::string contents = "[Trash Info]\nPath=" + encoded(recorded.native()) +
                               "\nDeletionDate=" + deletion_date() + "\n";
  for (std::uint64_t n = 1; n <= max_numbered_names; ++n) {
    const std::string candidate = detail::numbered_name(name, n);
    const fs::path info_path = trash.root / "info" / (candidate + ".trashinfo");
    const fs::path stored = trash.root / "files" / candidate;
    if (detail::occupied(stored)) continue;
    const int claimed = claim_name(info_path, contents);
    if (claimed == EEXIST) continue;
    if (claimed != 0) return base::fail(reason(claimed));
    const int moved = detail::rename_no_replace(entry, stored);
    if (moved == 0) return {};
    ::unlink(info_path.c_str());
    if (moved != EEXIST) return base::fail(reason(moved));
  }
  return base::fail("every name for it in the Trash is taken");
}

}  // namespace

base::Result<void> move_to_trash(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      const int error = errno;
      return detail::with_cause("Could not find " + shown(path), error);
    }
  }
  for (const auto& path : paths) {
    auto fail = [&](const std::string& why) {
      return base::fail("Could not move " + shown(path) + " to the Trash: " + why);
    };
    const auto name = detail::entry_name(path);
    const auto parent = detail::parent_of(path);
    if (!name || !parent) return fail("the filesystem root cannot be moved");
    // The folder resolved, the entry itself not: a link is trashed as the
    // link, and the recorded path is the one it can be restored to.
    std::error_code error;
    const fs::path folder = fs::canonical(*parent, error);
    if (error) return fail(error.message());
    const fs::path entry = folder / *name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return fail(reason(errno));
    auto trash = trash_for(entry, info.st_dev);
    if (!trash) return fail(trash.error());
    if (detail::holds_folder(entry, trash->root)) return fail("it holds the Trash itself");
    if (auto moved = trash_one(entry, *name, *trash); !moved) return fail(moved.error());
  }
  return {};
}

}  // namespace files
