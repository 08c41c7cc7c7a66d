// Every line opens, writes and closes the file, so a crash loses no line and
// any number of processes can share the file (O_APPEND keeps each line
// whole). The file may sit in a directory other users can write to, so it is
// opened without following a symbolic link and refused unless it is a
// regular file of ours with a single name.
#include "shared/debug/sync_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"

namespace debug::sync_file {
namespace {

using platform::posix::UniqueFd;

// Opens the file for appending, or gives an invalid descriptor when it
// cannot be opened or is not one we may write to.
UniqueFd open_ours(const std::filesystem::path& path, struct stat& status) {
  // O_NONBLOCK: a FIFO planted under the name would otherwise hold the
  // logging thread until someone reads it; on a regular file it changes
  // nothing.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fd;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      status.st_nlink != 1) {
    return UniqueFd();
  }
  // A file left by an older build may be readable by others.
  if ((status.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  return fd;
}

std::filesystem::path rotated(const std::filesystem::path& path) {
  auto name = path;
  name += ".1";
  return name;
}

// Moves a full file aside. Under an exclusive flock, and only when the name
// still refers to the file we hold, so that two processes reaching the limit
// together rotate once and not the fresh file the other just made. A process
// that finds the lock taken appends to the full file, which the holder is
// moving aside with that line in it.
void rotate(const std::filesystem::path& path, const UniqueFd& fd) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd.get(), &held) == 0 && held.st_size >= 0 &&
      static_cast<std::uint64_t>(held.st_size) >= rotate_at && ::lstat(path.c_str(), &named) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    // When the old copy cannot be replaced (another user's file in a shared
    // directory), emptying the file still keeps it bounded.
    if (::rename(path.c_str(), rotated(path).c_str()) != 0 && ::ftruncate(fd.get(), 0) != 0) {
      // Neither worked: the line is still written, the bound is lost.
    }
  }
  ::flock(fd.get(), LOCK_UN);
}

}  // namespace

void append(const std::filesystem::path& path, std::string_view line) {
  struct stat status {};
  UniqueFd fd = open_ours(path, status);
  if (!fd) return;
  if (static_cast<std::uint64_t>(status.st_size) >= rotate_at) {
    rotate(path, fd);
    fd = open_ours(path, status);
    if (!fd) return;
  }
  platform::posix::write_all(fd.get(), line);
}

bool truncate(const std::filesystem::path& path) {
  struct stat status {};
  UniqueFd fd = open_ours(path, status);
  return fd && ::ftruncate(fd.get(), 0) == 0;
}

}  // namespace debug::sync_file
