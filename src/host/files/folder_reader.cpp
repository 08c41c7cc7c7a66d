/*
 * Reads a folder's names through a duplicate descriptor and hands the original to the caller with
 * them.
 */
#include "host/files/folder_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace files::detail {

FolderNames read_folder(const std::filesystem::path& folder) {
  FolderNames out;
  platform::posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    out.error = errno;
    return out;
  }
  // The stream takes its own descriptor; ours stays for the caller.
  platform::posix::UniqueFd stream_fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  DIR* dir = stream_fd ? ::fdopendir(stream_fd.get()) : nullptr;
  if (dir == nullptr) {
    out.error = errno;
    return out;
  }
  // The stream now owns this descriptor and closedir will close it; keeping it here would close it
  // twice.
  stream_fd.release();
  // Set only once the stream is open, so a valid fd together with an error means the list was cut
  // short.
  out.fd = std::move(fd);
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      out.error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    out.names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return out;
}

std::set<std::string> raw_names_in(const std::filesystem::path& folder) {
  auto read = read_folder(folder);
  return {std::make_move_iterator(read.names.begin()), std::make_move_iterator(read.names.end())};
}

}  // namespace files::detail
