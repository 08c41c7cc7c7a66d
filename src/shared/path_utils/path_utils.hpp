// Folder paths as clients send them and as users see them: "~" expansion,
// the display form of a path, and removal of a Windows verbatim prefix that
// paths written on another system may carry. Pure text operations on the
// environment; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace path_utils {

// A leading "~" alone or followed by "/" or "\" becomes the home folder
// ($HOME, trailing separators removed). "~name" and texts without a leading
// "~" come back unchanged, and so does everything when HOME is unset or empty.
std::string expand_home(std::string_view text);

// "\\?\UNC\server\share" becomes "\\server\share"; "\\?\C:\x" becomes "C:\x";
// any other text comes back unchanged.
std::string strip_windows_verbatim_prefix(std::string_view text);

// The path as shown to users: its bytes as text (invalid UTF-8 replaced by
// U+FFFD) without a verbatim prefix.
std::string user_visible_path(const std::filesystem::path& path);

}  // namespace path_utils
