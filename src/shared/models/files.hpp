// Folder-browsing records: a folder's items (FileListing) and its subfolders
// (DirectoryListing), as the server messages carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"

namespace models {

struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  // Stays 0 unless set, so 0 alone does not tell an empty file from an item whose size was not
  // filled in; is_dir has to be looked at too.
  std::uint64_t size = 0;  // bytes
  // Optional, so an item can still be listed when there is no time to give.
  std::optional<std::string> modified_at;

  bool operator==(const FileEntry&) const = default;
};

struct FileListing {
  std::string path;
  // May be none, which leaves room for a folder with no parent to go up to.
  std::optional<std::string> parent_path;
  std::vector<FileEntry> entries;

  bool operator==(const FileListing&) const = default;
};

// Needs no is_dir flag, as the listing that holds it has folders only.
struct DirectoryEntry {
  std::string name;
  std::string path;

  bool operator==(const DirectoryEntry&) const = default;
};

struct DirectoryListing {
  std::string path;
  std::optional<std::string> parent_path;
  std::vector<DirectoryEntry> directories;

  bool operator==(const DirectoryListing&) const = default;
};

}  // namespace models

template <>
struct codec::Describe<models::FileEntry> {
  using R = models::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  // "isDir" and "size" have no skip_if, so false and 0 are written out and a client need not guess
  // them.
  static constexpr auto fields = codec::Fields{
      codec::field("name", &R::name),
      codec::field("path", &R::path),
      codec::field("isDir", &R::is_dir),
      codec::field("size", &R::size),
      codec::field("modifiedAt", &R::modified_at),
  };
};

template <>
struct codec::Describe<models::FileListing> {
  using R = models::FileListing;
  static constexpr std::string_view name = "FileListing";
  static constexpr auto fields = codec::Fields{
      codec::field("path", &R::path),
      codec::field("parentPath", &R::parent_path),
      codec::field("entries", &R::entries),
  };
};

template <>
struct codec::Describe<models::DirectoryEntry> {
  using R = models::DirectoryEntry;
  static constexpr std::string_view name = "DirectoryEntry";
  static constexpr auto fields = codec::Fields{
      codec::field("name", &R::name),
      codec::field("path", &R::path),
  };
};

template <>
struct codec::Describe<models::DirectoryListing> {
  using R = models::DirectoryListing;
  static constexpr std::string_view name = "DirectoryListing";
  // The list's key is "directories" where FileListing has "entries", so the two listings cannot be
  // taken for each other even though their path keys match.
  static constexpr auto fields = codec::Fields{
      codec::field("path", &R::path),
      codec::field("parentPath", &R::parent_path),
      codec::field("directories", &R::directories),
  };
};
