/*
 * Copies a file, a symbolic link or a whole folder, keeping permission bits and times for files
 * and folders. copy_tree hands over to copy_entry, which chooses by type and calls itself for each
 * name in a folder. The first failure ends the copy and leaves what was already made, so cleaning
 * up falls to the caller.
 */
#include "shared/host_files/tree_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/copy_content.hpp"
#include "platform/posix/fd.hpp"

namespace host_files {
namespace {

namespace fs = std::filesystem;

base::Error failed(const fs::path& path, int error) {
  return base::fail(path.string() + ": " + std::generic_category().message(error));
}

base::Result<void> copy_file(const fs::path& from, const fs::path& to, const struct stat& info) {
  platform::posix::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failed(from, errno);
  // O_EXCL makes an existing destination an error, so nothing is overwritten.
  platform::posix::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (!out) return failed(to, errno);
  if (const int error = platform::posix::copy_content(in.get(), out.get()); error != 0) {
    return failed(to, error);
  }
  // The umask may have cleared bits at open; this sets them all.
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return failed(to, errno);
  // Times are set after the content, since writing would move the modification time that
  // copy_is_current compares.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(out.get(), times) != 0) return failed(to, errno);
  if (::fsync(out.get()) != 0) return failed(to, errno);
  return {};
}

base::Result<void> copy_entry(const fs::path& from, const fs::path& to) {
  struct stat info {};
  // lstat does not follow links, so a link is recreated with its target unchanged, even a relative
  // or dangling one.
  if (::lstat(from.c_str(), &info) != 0) return failed(from, errno);
  if (S_ISREG(info.st_mode)) return copy_file(from, to, info);
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(from, error);
    if (error) return base::fail(from.string() + ": " + error.message());
    if (::symlink(target.c_str(), to.c_str()) != 0) return failed(to, errno);
    return {};
  }
  if (!S_ISDIR(info.st_mode)) {
    return base::fail("cannot copy " + from.string() + " (not a file, folder or link)");
  }
  // Owner access at first lets entries be written even when the source folder is read-only, such
  // as 0555.
  if (::mkdir(to.c_str(), 0700) != 0) return failed(to, errno);
  std::error_code error;
  // Names are read in full before descending, so no folder stays open during the recursion.
  std::vector<fs::path> names;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  if (error) return base::fail(from.string() + ": " + error.message());
  for (const auto& name : names) {
    if (auto copied = copy_entry(from / name, to / name); !copied) return copied;
  }
  // The folder's own mode and time last, once nothing more is written into it.
  if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return failed(to, errno);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return failed(to, errno);
  return {};
}

}  // namespace

base::Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  return copy_entry(from, to);
}

}  // namespace host_files
