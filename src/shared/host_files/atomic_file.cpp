/*
 * Replaces files by way of a flushed temporary sibling and a rename, and holds the folder,
 * comparison and reading helpers this needs. A replacement first compares the present content,
 * then makes the parent folder, fills the temporary file, renames it and syncs the folder. That
 * order matters: the data must be on disk before the name points to it. Failures after the
 * temporary file is created remove it again.
 */
#include "shared/host_files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"

namespace host_files {
namespace {

namespace fs = std::filesystem;

// Shared by all threads of the process; the atomic increment gives each attempt its own number.
std::atomic<unsigned> temp_counter{0};

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

base::Result<void> replace_with(const fs::path& path, std::string_view bytes,
                                std::optional<mode_t> mode) {
  // Matching content ends the call here, so the file keeps its inode and modification time.
  if (holds_exactly(path, bytes)) return {};
  const fs::path parent = path.parent_path();
  if (parent.empty()) return base::fail("no parent directory");
  if (auto made = make_private_folders(parent); !made) return made;
  // Being in the same folder normally keeps the temporary file on the target's file system, which
  // rename requires.
  auto temp = write_temp_beside(path, bytes, mode);
  if (!temp) return std::move(temp).take_error();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    // Saved at once, since unlink and the comparison below may overwrite errno.
    const int rename_error = errno;
    ::unlink(temp->c_str());
    if (holds_exactly(path, bytes)) return {};
    return base::fail("replace " + path.string() + ": " + errno_text(rename_error));
  }
  sync_folder(parent);
  return {};
}

}  // namespace

base::Result<void> make_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return base::fail("create " + folder.string() + ": " + errno_text(ENOTDIR));
  }
  // Missing parents are made first. The recursion ends at an existing folder, at an empty path, or
  // at a root, whose parent is itself.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto made = make_private_folders(folder.parent_path()); !made) return made;
  }
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail("create " + folder.string() + ": " + errno_text(errno));
  }
  return {};
}

bool holds_exactly(const fs::path& path, std::string_view bytes) {
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat info {};
  // Comparing sizes first settles most differences without reading any content.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
    return false;
  }
  std::string buffer(64 * 1024, '\0');
  std::size_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file may shrink or grow after fstat, so the end counts as a match only if all the bytes
    // were seen.
    if (got == 0) return offset == bytes.size();
    const auto count = static_cast<std::size_t>(got);
    // The bound is tested before memcmp, which would otherwise read past the end of bytes.
    if (offset + count > bytes.size() ||
        std::memcmp(buffer.data(), bytes.data() + offset, count) != 0) {
      return false;
    }
    offset += count;
  }
}

void sync_folder(const fs::path& folder) {
  platform::posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

base::Result<fs::path> write_temp_beside(const fs::path& target, std::string_view bytes,
                                         std::optional<mode_t> mode, std::string_view suffix) {
  return fill_temp_beside(
      target, [bytes](int fd) { return platform::posix::write_all(fd, bytes) ? 0 : errno; }, mode,
      suffix);
}

base::Result<fs::path> fill_temp_beside(const fs::path& target,
                                        const std::function<int(int fd)>& fill,
                                        std::optional<mode_t> mode, std::string_view suffix) {
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  fs::path temp;
  platform::posix::UniqueFd fd;
  // A name left behind by a dead process whose id was reused is skipped, not
  // reused: only a file this call created is ever written.
  for (int attempt = 0; attempt < 64 && !fd; ++attempt) {
    // For target "a.json", process 412 and counter 3 with the default suffix, the name is
    // ".a.json.412.3.tmp".
    temp = folder / ("." + name + "." + std::to_string(::getpid()) + "." +
                     std::to_string(temp_counter.fetch_add(1)) + std::string(suffix));
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // Only a taken name is worth another try; a different name would not cure errors such as a
    // missing folder.
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return base::fail("write " + temp.string() + ": " + errno_text(errno));
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return base::fail("write " + temp.string() + ": " + errno_text(error));
  };
  // fchmod is not subject to the file mask, unlike the mode given to open, so the file gets
  // exactly these bits.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
  if (const int error = fill(fd.get()); error != 0) return fail(error);
  // Must precede the caller's rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // release gives up ownership so the descriptor is not closed twice; closing by hand lets a late
  // write error be reported.
  if (::close(fd.release()) != 0) return fail(errno);
  return temp;
}

base::Result<void> replace_file_atomically(const fs::path& path, std::string_view bytes) {
  return replace_with(path, bytes, std::nullopt);
}

base::Result<void> replace_file_keeping_mode(const fs::path& path, std::string_view bytes) {
  std::optional<mode_t> mode;
  struct stat info {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
  // mode stays empty.
  if (::stat(path.c_str(), &info) == 0) mode = info.st_mode & 07777;
  return replace_with(path, bytes, mode);
}

base::Result<std::string> read_whole_file(const fs::path& path) {
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail("read " + path.string() + ": " + errno_text(errno));
  std::string bytes;
  struct stat info {};
  // The size only reserves memory. The loop below reads to the actual end, so a file that reports
  // size 0 or grows meanwhile is still read on.
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail("read " + path.string() + ": " + errno_text(errno));
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace host_files
