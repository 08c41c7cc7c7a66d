// Paths as text. Paths on Linux are bytes; wherever a path travels as text
// (wire messages, shell code, comparison keys) invalid UTF-8 is replaced by
// U+FFFD, one replacement per maximal invalid subsequence.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace host_files {

bool is_utf8(std::string_view bytes);

std::string lossy_text(std::string_view bytes);

inline std::string path_text(const std::filesystem::path& path) {
  return lossy_text(path.native());
}

// The comparison key of an executable path: its text with every trailing "/"
// and "\" removed, every "/" turned into "\", then lower-cased (ASCII). Two
// paths denote the same executable when their keys are equal.
std::string exe_path_key(const std::filesystem::path& path);

}  // namespace host_files
