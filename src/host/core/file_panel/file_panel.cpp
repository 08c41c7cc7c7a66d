// The files panel's operations. Paths come from clients as text. The entries
// an operation acts on are found with their own names
// (`paths::canonical_entry`), so a symbolic link is renamed, moved or trashed
// as the link, in the folder that holds it, and never as what it points to.
#include "host/core/file_panel/file_panel.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "host/files/edit.hpp"
#include "host/files/listing.hpp"
#include "host/files/transfer.hpp"
#include "host/files/trash.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/paths/paths.hpp"

namespace core::file_panel {

namespace {

namespace fs = std::filesystem;

// True for empty text as well, since the search then finds nothing. Only ASCII white space counts:
// a space and a tab are blank, a space and a letter are not.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// The folder a listing shows: the one given (as given, not trimmed) unless
// it is blank, else the home folder, else the current directory.
base::Result<fs::path> listed_folder(const std::optional<std::string>& folder) {
  fs::path chosen;
  // Blankness only picks the branch. The text itself is used unchanged, so " docs" keeps its
  // leading space, while two spaces alone fall through to the home folder.
  if (folder && !blank(*folder)) {
    chosen = *folder;
  } else if (auto home = paths::user_home()) {
    chosen = *home;
  } else {
    // With an error code passed in, a failed lookup is reported here instead of thrown, and
    // becomes an ordinary failed result.
    std::error_code error;
    chosen = fs::current_path(error);
    if (error) return base::fail(error.message());
  }
  return paths::canonical_directory(chosen);
}

// Resolves all the paths or none: the first that fails ends the loop with its error, so callers
// act only on a complete list, in the order given. Empty input gives an empty list, not an error.
base::Result<std::vector<fs::path>> entries_of(const std::vector<std::string>& paths) {
  std::vector<fs::path> entries;
  entries.reserve(paths.size());
  for (const auto& path : paths) {
    auto entry = paths::canonical_entry(path);
    if (!entry) return std::move(entry).take_error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Has no fallback, unlike `listed_folder`: blank text goes to `canonical_directory` like any
// other.
base::Result<models::FileListing> listing_of(const std::string& folder) {
  auto canonical = paths::canonical_directory(folder);
  if (!canonical) return std::move(canonical).take_error();
  return files::list_directory(*canonical);
}

using Transfer = base::Result<void> (*)(const std::vector<fs::path>&, const fs::path&);

// The shared body of copying and moving, which differ only in `run`. Sources and target are
// resolved first, so a path among them that fails to resolve ends the call before `run` touches
// anything.
base::Result<models::FileListing> transfer(Transfer run, const std::vector<std::string>& sources,
                                           const std::string& target,
                                           const std::string& list_folder) {
  auto entries = entries_of(sources);
  if (!entries) return std::move(entries).take_error();
  auto folder = paths::canonical_directory(target);
  if (!folder) return std::move(folder).take_error();
  if (auto done = run(*entries, *folder); !done) return std::move(done).take_error();
  // Read after `run`, so the listing shows its result. An error from here concerns the listing
  // alone: the copy or move has already succeeded.
  return listing_of(list_folder);
}

}  // namespace

base::Result<models::FileListing> FilePanel::list_files(const std::optional<std::string>& folder) {
  auto chosen = listed_folder(folder);
  if (!chosen) return std::move(chosen).take_error();
  return files::list_directory(*chosen);
}

base::Result<models::DirectoryListing> FilePanel::list_directories(
    const std::optional<std::string>& folder) {
  auto chosen = listed_folder(folder);
  if (!chosen) return std::move(chosen).take_error();
  return files::list_subfolders(*chosen);
}

base::Result<models::FileListing> FilePanel::copy_files(const std::vector<std::string>& sources,
                                                        const std::string& target,
                                                        const std::string& list_folder) {
  return transfer(&files::copy_entries, sources, target, list_folder);
}

base::Result<models::FileListing> FilePanel::move_files(const std::vector<std::string>& sources,
                                                        const std::string& target,
                                                        const std::string& list_folder) {
  return transfer(&files::move_entries, sources, target, list_folder);
}

base::Result<models::FileListing> FilePanel::rename_file(const std::string& path,
                                                         const std::string& new_name,
                                                         const std::string& list_folder) {
  // Only the existing entry is resolved. `new_name` reaches `rename_entry` exactly as the caller
  // gave it, so no check of the name happens at this level.
  auto entry = paths::canonical_entry(path);
  if (!entry) return std::move(entry).take_error();
  if (auto renamed = files::rename_entry(*entry, new_name); !renamed) {
    return std::move(renamed).take_error();
  }
  return listing_of(list_folder);
}

base::Result<models::FileListing> FilePanel::delete_files(const std::vector<std::string>& paths,
                                                          const std::string& list_folder) {
  // Resolving comes before trashing: of three paths with an unresolvable second, none is trashed,
  // not even the first.
  auto entries = entries_of(paths);
  if (!entries) return std::move(entries).take_error();
  if (auto trashed = files::move_to_trash(*entries); !trashed) {
    return std::move(trashed).take_error();
  }
  return listing_of(list_folder);
}

// Takes no separate folder to list: it answers with the folder that received the new one, reusing
// the path resolved before the creation.
base::Result<models::FileListing> FilePanel::create_folder_in(const std::string& folder,
                                                              const std::string& name) {
  auto canonical = paths::canonical_directory(folder);
  if (!canonical) return std::move(canonical).take_error();
  if (auto made = files::create_folder(*canonical, name); !made) {
    return std::move(made).take_error();
  }
  return files::list_directory(*canonical);
}

}  // namespace core::file_panel
