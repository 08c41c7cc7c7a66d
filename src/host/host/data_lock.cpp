/*
 * Claims a data folder for one host process and reports who has it otherwise. The folder is
 * created first, then the lock file is opened and locked without waiting; a refused lock leads to
 * reading the holder's pid from that same file. The descriptor that took the lock moves into the
 * result, so the lock lasts as long as that object.
 */
#include "host/host/data_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace host {
namespace {

namespace fs = std::filesystem;

base::Error failed(const fs::path& path, int error) {
  return base::fail("could not lock " + path.native() + ": " + std::strerror(error));
}

// mkdir -p whose new folders are private; existing ones keep their mode.
int make_private_folders(const fs::path& folder) {
  if (folder.empty()) return 0;
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (int error = make_private_folders(folder.parent_path()); error != 0) return error;
  }
  // EEXIST counts as success because another process may create the folder between the stat above
  // and this call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Parsing stops at the first non-digit, so "812\n" gives 812. An empty file, zero or a number
// beyond 32 bits gives none.
std::optional<std::uint32_t> pid_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(text, text + n, pid);
  if (error != std::errc() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

DataLockOutcome take_data_lock(const fs::path& data_dir) {
  const fs::path path = data_dir / data_lock_file_name;
  if (int error = make_private_folders(data_dir); error != 0) return failed(path, error);
  platform::posix::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return failed(path, errno);
  struct flock lock {};
  // Start and length stay zero, which covers the whole file however long it grows.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return DataFolderHeld{pid_in(fd.get())};
    return failed(path, errno);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated only once the lock is held: earlier, a losing host would erase the holder's pid.
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
    return failed(path, errno);
  }
  return DataLock(std::move(fd));
}

std::string data_folder_held_text(const DataFolderHeld& held, const fs::path& dir) {
  const std::string who =
      held.pid ? "another host (pid " + std::to_string(*held.pid) + ")" : "another host";
  return who + " is using the data folder " + dir.native() + "; this one leaves";
}

}  // namespace host
