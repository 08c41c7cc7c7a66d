/*
 * Plans how to show a path in its folder, decides by scheme which links may be opened, and spells
 * a path as a file URI; plan_reveal looks at the file system, the other two work on text alone.
 */
#include "app/client/reveal.hpp"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "shared/path_utils/path_utils.hpp"

namespace client {

base::Result<RevealPlan> plan_reveal(std::string_view path) {
  std::string expanded = path_utils::expand_home(path);
  std::filesystem::path p(path_utils::user_visible_path(std::filesystem::path(expanded)));
  std::error_code error;
  // The error_code overload makes a path that cannot be examined count as no folder instead of
  // throwing.
  if (std::filesystem::is_directory(p, error)) return RevealPlan{p.string(), std::nullopt};
  std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return base::fail(expanded + " has no folder to open it from.");
  if (!std::filesystem::is_directory(parent, error)) {
    return base::fail(path_utils::strip_windows_verbatim_prefix(parent.string()) +
                      " is not there.");
  }
  std::optional<std::string> file;
  // A missing file still gets its parent opened, just with nothing selected.
  if (std::filesystem::exists(p, error)) file = p.string();
  return RevealPlan{parent.string(), std::move(file)};
}

bool opener_allows(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  constexpr std::array<std::string_view, 4> allowed{"mailto", "tel", "http", "https"};
  for (std::string_view s : allowed) {
    if (scheme == s) return true;
  }
  return false;
}

std::string file_uri(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Works byte by byte, so a space becomes %20 and a two-byte UTF-8 character two escapes; "/"
  // stays as the separator.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace client
