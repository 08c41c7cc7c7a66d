/*
 * Copies one entry with all below it and, for a move, deletes the source entries afterwards.
 * copy_tree looks at each entry with lstat, makes the matching file, link or folder, and calls
 * itself for what a folder holds. Each entry made goes into the caller's log, which delete_copied
 * later walks backwards. The first failure ends either run: entries already copied or deleted stay
 * so, and only a half-written file is removed.
 */
#include "host/files/copy_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/files/error_text.hpp"
#include "host/files/folder_reader.hpp"
#include "platform/posix/copy_content.hpp"
#include "platform/posix/fd.hpp"

namespace files::detail {

namespace {

namespace fs = std::filesystem;
using platform::posix::copy_content;
using platform::posix::UniqueFd;

// The reason a copy failed, empty when it succeeded.
std::string copy_file(const fs::path& source, const fs::path& destination, const struct stat& seen,
                      bool durable) {
  // O_NOFOLLOW and O_NONBLOCK: if the entry was swapped for a link or a
  // pipe since it was looked at, neither follow nor hang on it.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return reason(errno);
  struct stat now {};
  if (::fstat(in.get(), &now) != 0) return reason(errno);
  // open resolves the path a second time, so the descriptor must prove to be the regular file that
  // lstat saw.
  if (!S_ISREG(now.st_mode) || now.st_ino != seen.st_ino || now.st_dev != seen.st_dev) {
    return "it changed while it was being copied";
  }
  // The mask drops the set-user-ID, set-group-ID and sticky bits from the copy.
  const mode_t mode = now.st_mode & 0777;
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode | S_IWUSR));
  if (!out) return reason(errno);
  int error = copy_content(in.get(), out.get());
  // Undoes the added owner write bit and restores what the creation mask took away: a 0444 source
  // is created as 0644 at most and ends as 0444. Done before fsync, so that the mode is flushed
  // with the content.
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;
  if (error == 0 && durable && ::fsync(out.get()) != 0) error = errno;
  if (error != 0) {
    // The file was made here, exclusively, a moment ago: a part of a copy
    // is nobody's data.
    ::unlink(destination.c_str());
    return reason(error);
  }
  return {};
}

std::string copy_link(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  const fs::path target = fs::read_symlink(source, error);
  if (error) return error.message();
  // The target text is taken as it stands, so a relative link is resolved from its new folder.
  if (::symlink(target.c_str(), destination.c_str()) != 0) return reason(errno);
  return {};
}

// Returns 0 or an errno. Flushing a folder puts the names in it on disk, which flushing the files
// alone does not promise.
int sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

void record(const CopyOptions& options, const fs::path& source, const struct stat& info) {
  if (options.log == nullptr) return;
  options.log->push_back(CopiedEntry{source, S_ISDIR(info.st_mode), info.st_dev, info.st_ino,
                                     info.st_size, info.st_mtim});
}

}  // namespace

base::Result<void> copy_tree(const fs::path& source, const fs::path& destination,
                             const CopyOptions& options) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) {
    const int error = errno;
    return with_cause("Could not read " + shown(source), error);
  }
  if (!S_ISDIR(info.st_mode)) {
    std::string error;
    if (S_ISREG(info.st_mode)) {
      error = copy_file(source, destination, info, options.durable);
    } else if (S_ISLNK(info.st_mode)) {
      error = copy_link(source, destination);
    } else {
      // A pipe, socket or device: reading one could hang or never end.
      return with_cause("Could not copy " + shown(source), "it is not a file, folder or link");
    }
    if (!error.empty()) return with_cause("Could not copy " + shown(source), error);
    // The metadata dates from before the content was read, so a size or modification time that
    // changes during the copy differs from the log in delete_copied.
    record(options, source, info);
    return {};
  }
  if (::mkdir(destination.c_str(), 0777) != 0) {
    const int error = errno;
    return with_cause("Could not create folder: " + shown(destination), error);
  }
  // Logged ahead of its children, which is what lets the reversed log reach them first.
  record(options, source, info);
  const auto read = read_folder(source);
  // A listing cut short still carries names, but going on with them would report an incomplete
  // folder as copied.
  if (read.error != 0) return base::fail(reason(read.error));
  for (const auto& name : read.names) {
    if (auto copied = copy_tree(source / name, destination / name, options); !copied) {
      return copied;
    }
  }
  // Comes after the children, so that their names are in the folder when it is flushed.
  if (options.durable) {
    if (int error = sync_folder(destination)) {
      return with_cause("Could not copy " + shown(source), error);
    }
  }
  return {};
}

// Walks from the canonical `folder` up to the root. With source /a/b and folder /a/b/c, c does not
// match, then b does. A source that is a link gives false, since lstat does not see a folder
// there.
bool holds_folder(const fs::path& source, const fs::path& folder) {
  struct stat own {};
  if (::lstat(source.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return false;
  std::error_code error;
  fs::path at = fs::canonical(folder, error);
  if (error) return false;
  while (true) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0 && info.st_dev == own.st_dev && info.st_ino == own.st_ino) {
      return true;
    }
    // The root is its own parent_path, so the walk would not end without this test.
    if (at == at.root_path() || at.empty()) return false;
    at = at.parent_path();
  }
}

base::Result<void> delete_copied(const std::vector<CopiedEntry>& log) {
  // A log of d, d/x, d/y is deleted as d/y, d/x, d, so each folder is empty by its turn.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    struct stat now {};
    if (::lstat(it->source.c_str(), &now) != 0) {
      const int error = errno;
      return with_cause(shown(it->source), error);
    }
    if (it->is_dir) {
      // rmdir refuses a folder that gained an entry since it was copied.
      if (::rmdir(it->source.c_str()) != 0) {
        const int error = errno;
        return with_cause(shown(it->source), error);
      }
      // Folders skip the comparison below: deleting their children has just changed their
      // modification time.
      continue;
    }
    const bool same = now.st_dev == it->device && now.st_ino == it->inode &&
                      now.st_size == it->size && now.st_mtim.tv_sec == it->modified.tv_sec &&
                      now.st_mtim.tv_nsec == it->modified.tv_nsec;
    if (!same) return with_cause(shown(it->source), "it changed while it was being moved");
    if (::unlink(it->source.c_str()) != 0) {
      const int error = errno;
      return with_cause(shown(it->source), error);
    }
  }
  return {};
}

}  // namespace files::detail
