// The names in a folder as the file system holds them (bytes, not text), in
// the order the system lists them, read through one close-on-exec
// descriptor. "." and ".." are left out.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/fd.hpp"

namespace files::detail {

struct FolderNames {
  std::vector<std::string> names;
  // 0, or the errno that stopped the reading (opening the folder or reading
  // an entry); the names read before it are kept.
  int error = 0;
  // The folder itself, open for lookups relative to it (fstatat and the
  // like), so that every entry is looked up in the folder that was read even
  // when its path is renamed meanwhile. Invalid when it could not be opened.
  platform::posix::UniqueFd fd;
};

FolderNames read_folder(const std::filesystem::path& folder);

// The names of a folder as a set of raw bytes; an unreadable folder counts
// as empty. Uniqueness is decided on these, never on the text form, since
// two different names can read alike once invalid bytes are replaced.
std::set<std::string> raw_names_in(const std::filesystem::path& folder);

}  // namespace files::detail
