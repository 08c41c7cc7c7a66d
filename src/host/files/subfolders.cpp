// The folder picker's listing: the sub-folders of a folder, by lower-cased
// name. Apart from the files panel's listing (listing.cpp), each with its own
// sort, so that neither source compiles both.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "host/files/error_text.hpp"
#include "host/files/folder_reader.hpp"
#include "host/files/listing.hpp"
#include "host/files/path_parts.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace files {

namespace fs = std::filesystem;

base::Result<models::DirectoryListing> list_subfolders(const fs::path& folder) {
  auto read = detail::read_folder(folder);
  if (!read.fd) {
    return detail::with_cause("Could not read desktop folder: " + detail::shown(folder),
                              read.error);
  }
  std::vector<std::pair<std::u32string, models::DirectoryEntry>> items;
  for (auto& name : read.names) {
    struct stat info {};
    if (::fstatat(read.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) continue;
    models::DirectoryEntry entry;
    codec::utf8::append_lossy(entry.name, name);
    entry.path = detail::shown(folder / name);
    items.emplace_back(models::text::to_lower(models::text::decode_lossy(name)), std::move(entry));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  models::DirectoryListing listing;
  listing.path = detail::shown(folder);
  if (auto parent = detail::parent_of(folder)) listing.parent_path = detail::shown(*parent);
  listing.directories.reserve(items.size());
  for (auto& item : items) listing.directories.push_back(std::move(item.second));
  return listing;
}

}  // namespace files
