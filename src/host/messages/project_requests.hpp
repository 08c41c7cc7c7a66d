// Requests on the project list, folder listings and the files of a folder,
// and the one that opens a terminal in a folder. The reader takes texts as
// they stand: blank names, unknown ids and missing folders are the host's to
// refuse when it carries the request out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shared/codec/codec.hpp"

namespace messages::client {

// The array form starts with the type text and then follows the member table, for example
// ["project.create", "r1", "Docs", "/home/u/docs"].
struct ProjectCreate {
  // request_id() finds this member by its C++ name, here and in the records below; under another
  // name the kind would still compile but report no id.
  std::string request_id;
  std::string name;
  std::string path;
};

// Only the name can change through this request; it carries no path.
struct ProjectRename {
  std::string request_id;
  std::string project_id;
  std::string name;
};

// Handled exactly as ProjectPersistence with `persistent` false.
struct ProjectRemove {
  std::string request_id;
  std::string project_id;
};

// Covers both directions in one kind, with the flag giving the wanted state rather than a toggle,
// so sending it twice asks for the same thing.
struct ProjectPersistence {
  std::string request_id;
  std::string project_id;
  // This default serves records built in code; the member table gives the field none, so a message
  // has to state it.
  bool persistent = false;
};

struct ProjectReorder {
  std::string request_id;
  // The record sets no rule on the list: an empty one, or one with an id given twice, can be held
  // here and is left to the code that carries out the request.
  std::vector<std::string> project_ids;
};

// Same members as ProjectRemove; the type text alone tells the two requests apart.
struct ProjectRestoreFolder {
  std::string request_id;
  std::string project_id;
};

struct DirectoryList {
  std::string request_id;
  std::optional<std::string> path;  // none or blank: the home folder
};

// Same shape as DirectoryList but a type of its own, so the variant keeps "files.list" and
// "directory.list" apart.
struct FilesList {
  std::string request_id;
  std::optional<std::string> path;  // none or blank: the home folder
};

struct FilesExists {
  std::string request_id;
  // Many paths fit in one request, so a client can ask about a whole selection under one request
  // id.
  std::vector<std::string> paths;
};

struct FilesCreateFolder {
  std::string request_id;
  // The parent folder and the new folder's name travel separately; nothing here joins them or
  // checks the name for separators.
  std::string dir_path;
  std::string name;
};

struct FilesRename {
  std::string request_id;
  std::string path;
  // The new name, apart from `path`, which says what is renamed.
  std::string name;
  std::string dir_path;  // the folder the reply lists
};

struct FilesDelete {
  std::string request_id;
  std::vector<std::string> paths;
  std::string dir_path;
};

// `destination_dir` is one folder for all of `paths`, and `dir_path` is a separate value, so the
// two may differ.
struct FilesCopy {
  std::string request_id;
  std::vector<std::string> paths;
  std::string destination_dir;
  std::string dir_path;
};

// The members match FilesCopy one for one; a change to one record's table does not reach the
// other.
struct FilesMove {
  std::string request_id;
  std::vector<std::string> paths;
  std::string destination_dir;
  std::string dir_path;
};

// The size is used only when both `cols` and `rows` are given.
struct TerminalOpenAtPath {
  std::string request_id;
  std::string path;
  std::optional<std::string> shell_id;  // none: the host chooses
  // Sixteen bits unsigned, so 65535 is the largest size the record can hold; zero fits the type as
  // well.
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};

}  // namespace messages::client

template <>
struct codec::Describe<messages::client::ProjectCreate> {
  using R = messages::client::ProjectCreate;
  static constexpr std::string_view name = "ProjectCreate";
  // The order of the fields is part of the array form. `name` and `path` are both strings, so
  // swapping them here would still compile and would exchange their values.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("name", &R::name),
      codec::field("path", &R::path),
  };
};

template <>
struct codec::Describe<messages::client::ProjectRename> {
  using R = messages::client::ProjectRename;
  // The same spelling as this kind's variant name in the alternatives table of ClientMessage.
  static constexpr std::string_view name = "ProjectRename";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("projectId", &R::project_id),
      codec::field("name", &R::name),
  };
};

template <>
struct codec::Describe<messages::client::ProjectRemove> {
  using R = messages::client::ProjectRemove;
  static constexpr std::string_view name = "ProjectRemove";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("projectId", &R::project_id),
  };
};

template <>
struct codec::Describe<messages::client::ProjectPersistence> {
  using R = messages::client::ProjectPersistence;
  static constexpr std::string_view name = "ProjectPersistence";
  // None of the three has a default, so an array that ends after `projectId` fails instead of
  // reading as false.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("projectId", &R::project_id),
      codec::field("persistent", &R::persistent),
  };
};

template <>
struct codec::Describe<messages::client::ProjectReorder> {
  using R = messages::client::ProjectReorder;
  static constexpr std::string_view name = "ProjectReorder";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("projectIds", &R::project_ids),
  };
};

template <>
struct codec::Describe<messages::client::ProjectRestoreFolder> {
  using R = messages::client::ProjectRestoreFolder;
  static constexpr std::string_view name = "ProjectRestoreFolder";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("projectId", &R::project_id),
  };
};

template <>
struct codec::Describe<messages::client::DirectoryList> {
  using R = messages::client::DirectoryList;
  static constexpr std::string_view name = "DirectoryList";
  // `path` is optional but has no default here, so in the array form its element must be there,
  // null for the home folder: ["directory.list", "r1", null].
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("path", &R::path),
  };
};

template <>
struct codec::Describe<messages::client::FilesList> {
  using R = messages::client::FilesList;
  static constexpr std::string_view name = "FilesList";
  // As with DirectoryList, the array form needs an element for `path` even when it is null.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("path", &R::path),
  };
};

template <>
struct codec::Describe<messages::client::FilesExists> {
  using R = messages::client::FilesExists;
  static constexpr std::string_view name = "FilesExists";
  // The paths are one nested array, not trailing elements: ["files.exists", "r1", ["/a", "/b"]].
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("paths", &R::paths),
  };
};

template <>
struct codec::Describe<messages::client::FilesCreateFolder> {
  using R = messages::client::FilesCreateFolder;
  static constexpr std::string_view name = "FilesCreateFolder";
  // The folder comes before the name, the reverse of ProjectCreate, where `name` precedes `path`.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("dirPath", &R::dir_path),
      codec::field("name", &R::name),
  };
};

template <>
struct codec::Describe<messages::client::FilesRename> {
  using R = messages::client::FilesRename;
  static constexpr std::string_view name = "FilesRename";
  // Three strings follow the id, so only their positions tell them apart in the array form: the
  // item, its new name, then the folder to list.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("path", &R::path),
      codec::field("name", &R::name),
      codec::field("dirPath", &R::dir_path),
  };
};

template <>
struct codec::Describe<messages::client::FilesDelete> {
  using R = messages::client::FilesDelete;
  static constexpr std::string_view name = "FilesDelete";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("paths", &R::paths),
      codec::field("dirPath", &R::dir_path),
  };
};

template <>
struct codec::Describe<messages::client::FilesCopy> {
  using R = messages::client::FilesCopy;
  static constexpr std::string_view name = "FilesCopy";
  // The destination comes before `dirPath`. Both are plain strings, so a client that swaps them in
  // the array form gets no reading error, only another meaning.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("paths", &R::paths),
      codec::field("destinationDir", &R::destination_dir),
      codec::field("dirPath", &R::dir_path),
  };
};

template <>
struct codec::Describe<messages::client::FilesMove> {
  using R = messages::client::FilesMove;
  static constexpr std::string_view name = "FilesMove";
  // Kept in the same order as FilesCopy, so the two array forms differ only in their first
  // element.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("paths", &R::paths),
      codec::field("destinationDir", &R::destination_dir),
      codec::field("dirPath", &R::dir_path),
  };
};

// `shellId` has no default, so its array element must be there (null for
// none); the size after it may be left off.
template <>
struct codec::Describe<messages::client::TerminalOpenAtPath> {
  using R = messages::client::TerminalOpenAtPath;
  static constexpr std::string_view name = "TerminalOpenAtPath";
  // Both sizes may be left off the end, but an array reaches `rows` only through `cols`:
  // ["terminal.openAtPath", "r1", "/a", null, 80, 24] gives 80 columns and 24 rows, with the shell
  // left to the host.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),   codec::field("path", &R::path),
      codec::field("shellId", &R::shell_id),       codec::field("cols", &R::cols).or_default(),
      codec::field("rows", &R::rows).or_default(),
  };
};
