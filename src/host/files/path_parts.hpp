// The two parts of a path the file operations need, read lexically: the
// entry's own name and the folder that holds it. Trailing separators do not
// make an entry of their own ("/a/b/" names b in /a).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace files::detail {

inline std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The entry's name as bytes; none for the root, "." and "..", which name no
// entry that could be copied or moved.
inline std::optional<std::string> entry_name(const std::filesystem::path& path) {
  std::string name = without_trailing_separators(path).filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The folder holding the entry; none for the root.
inline std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  const std::filesystem::path trimmed = without_trailing_separators(path);
  if (trimmed == trimmed.root_path()) return std::nullopt;
  std::filesystem::path parent = trimmed.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace files::detail
