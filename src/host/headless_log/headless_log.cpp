#include "host/headless_log/headless_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "shared/debug/thread_tag.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/paths/paths.hpp"

namespace headless_log {

std::optional<fs::path> log_path() {
  auto support = paths::local_dir();
  if (!support) return std::nullopt;
  return *support / "logs" / "headless.log";
}

platform::posix::UniqueFd open_rotated(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (!error && size >= rotate_at) {
    fs::path aside = path;
    aside += ".1";
    fs::rename(path, aside, error);
  }
  // Not blocking, so that a FIFO in the log's place cannot hold the start;
  // cleared again once the file is known to be a regular one.
  platform::posix::UniqueFd fd(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return {};
  }
  if ((info.st_mode & 07777) != 0600) ::fchmod(fd.get(), 0600);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

void redirect_std(platform::posix::UniqueFd fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd.get(), STDOUT_FILENO);
  ::dup2(fd.get(), STDERR_FILENO);
  // Opened where a standard stream was closed: it is that stream now.
  if (fd.get() <= STDERR_FILENO) fd.release();
}

bool rotate_if_due(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error || size < rotate_at) return false;
  auto fd = open_rotated(path);
  if (!fd) return false;
  redirect_std(std::move(fd));
  return true;
}

std::optional<fs::path> install() {
  auto path = log_path();
  if (!path) return std::nullopt;
  if (!host_files::make_private_folders(path->parent_path())) return std::nullopt;
  auto fd = open_rotated(*path);
  if (!fd) return std::nullopt;
  redirect_std(std::move(fd));
  try {
    std::thread(debug::with_thread_tag("headless-log", [path = *path] {
      for (;;) {
        std::this_thread::sleep_for(check_interval);
        rotate_if_due(path);
      }
    })).detach();
  } catch (const std::system_error&) {
    // The log is in place; it only stays unrotated.
  }
  return path;
}

}  // namespace headless_log
