#include "shared/store/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace store::durable {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) {
  return path_utils::user_visible_path(path);
}

base::Error system_error(std::string_view what, const fs::path& path, int error) {
  return base::fail(std::string(what) + " " + shown(path) + ": " + std::strerror(error));
}

base::Error too_large(const fs::path& path) {
  return base::fail(shown(path) + " is larger than 64 MiB, more than this file ever holds");
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = system_calls().fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Makes a new entry of `folder` (a rename or a creation) durable: 0 or the
// error. File systems that cannot flush a folder say EINVAL; there is
// nothing more to do on them.
int sync_folder(const fs::path& folder) {
  const fs::path target = folder.empty() ? fs::path(".") : folder;
  platform::posix::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (fsync_retrying(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

// Creates or truncates `path` (0600, no symbolic link followed), writes the
// bytes and flushes them; the folder is not flushed.
base::Result<void> write_flushed(const fs::path& path, std::string_view bytes) {
  platform::posix::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return system_error("could not write", path, errno);
  if (::fchmod(fd.get(), 0600) != 0 || !platform::posix::write_all(fd.get(), bytes) ||
      fsync_retrying(fd.get()) != 0) {
    return system_error("could not write", path, errno);
  }
  if (::close(fd.release()) != 0) return system_error("could not write", path, errno);
  return {};
}

// mkdir -p with private folders; folders that exist keep their mode.
base::Result<void> create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return system_error("could not create", folder, ENOTDIR);
  }
  // ENOTDIR: some folder above is a file; the walk up names it.
  if (errno != ENOENT && errno != ENOTDIR) return system_error("could not create", folder, errno);
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto made = create_folders(folder.parent_path()); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return system_error("could not create", folder, errno);
  }
  // A new folder is an entry of the one above: flush it there, or a power
  // loss can take the folder and the state file in it away again.
  if (int error = sync_folder(folder.parent_path()); error != 0) {
    return system_error("could not create", folder, error);
  }
  return {};
}

}  // namespace

fs::path temporary_path(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

SystemCalls& system_calls() {
  static SystemCalls calls{::fsync, ::rename};
  return calls;
}

base::Result<void> write_private(const fs::path& path, std::string_view bytes) {
  if (auto written = write_flushed(path, bytes); !written) return written;
  if (int error = sync_folder(path.parent_path()); error != 0) {
    return system_error("could not write", path, error);
  }
  return {};
}

base::Result<void> rename_flushed(const fs::path& from, const fs::path& to) {
  if (system_calls().rename(from.c_str(), to.c_str()) != 0) {
    return system_error("could not write", to, errno);
  }
  if (int error = sync_folder(to.parent_path()); error != 0) {
    return system_error("could not write", to, error);
  }
  return {};
}

base::Result<fs::path> keep_aside(const fs::path& path, std::string_view bytes,
                                  std::int64_t now_ms) {
  fs::path copy = path;
  copy += ".corrupt-" + std::to_string(now_ms);
  if (auto kept = write_private(copy, bytes); !kept) return std::move(kept).take_error();
  return copy;
}

base::Result<void> write(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  if (auto made = create_folders(folder); !made) return made;
  const fs::path tmp = temporary_path(path);
  // A leftover of an earlier save goes first: one that is a symbolic link
  // would otherwise refuse every later save (the file is opened without
  // following links). A folder in its place stays and is named by the open.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
    return system_error("could not write", tmp, errno);
  }
  if (auto written = write_flushed(tmp, bytes); !written) return written;
  return rename_flushed(tmp, path);
}

base::Result<std::optional<std::string>> read(const fs::path& path) {
  // Without blocking: a FIFO in the file's place must not hang the reader
  // until some writer comes along. What the descriptor names is checked
  // before a byte is read.
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return system_error("could not read", path, errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return system_error("could not read", path, errno);
  if (S_ISDIR(status.st_mode)) return system_error("could not read", path, EISDIR);
  if (!S_ISREG(status.st_mode)) return base::fail(shown(path) + " is not a regular file");
  if (status.st_size > static_cast<off_t>(max_read_bytes)) return too_large(path);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error("could not read", path, errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(n) > max_read_bytes) return too_large(path);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace store::durable
