/*
 * Builds the files panel's listing from the raw names of read_folder. Each name is looked up
 * relative to the folder's open descriptor, turned into an entry with a sort key, sorted, and
 * moved into the result. Raw bytes serve for the lookups, and replaced text only for what is
 * shown.
 */
#include "host/files/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "host/files/error_text.hpp"
#include "host/files/file_time.hpp"
#include "host/files/folder_reader.hpp"
#include "host/files/path_parts.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace files {

namespace {

namespace fs = std::filesystem;

std::string lossy(std::string_view bytes) {
  std::string text;
  codec::utf8::append_lossy(text, bytes);
  return text;
}

// Keeps the lower-cased key beside its entry, so that it is computed once per item and not in
// every comparison.
struct Keyed {
  bool is_dir;
  std::u32string key;
  models::FileEntry entry;
};

}  // namespace

base::Result<models::FileListing> list_directory(const fs::path& folder) {
  auto read = detail::read_folder(folder);
  // Tests the descriptor and not the error: a reading that stopped midway still lists the names it
  // got.
  if (!read.fd) {
    return detail::with_cause("Could not read folder: " + detail::shown(folder), read.error);
  }
  std::vector<Keyed> items;
  items.reserve(read.names.size());
  for (auto& name : read.names) {
    struct stat info {};
    if (::fstatat(read.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    models::FileEntry entry;
    entry.name = lossy(name);
    entry.path = detail::shown(folder / name);
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.modified_at = detail::rfc3339_utc(info.st_mtim);
    auto key = models::text::to_lower(models::text::decode_lossy(name));
    items.push_back(Keyed{entry.is_dir, std::move(key), std::move(entry)});
  }
  // Folders "b" and "C" come before file "a". Names with equal keys, such as "A" and "a", keep the
  // order the system gave.
  std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });
  models::FileListing listing;
  listing.path = detail::shown(folder);
  // Stays unset for the root, which has nowhere to go up to.
  if (auto parent = detail::parent_of(folder)) listing.parent_path = detail::shown(*parent);
  listing.entries.reserve(items.size());
  for (auto& item : items) listing.entries.push_back(std::move(item.entry));
  return listing;
}

std::set<std::string> existing_names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& name : detail::read_folder(folder).names) names.insert(lossy(name));
  return names;
}

}  // namespace files
