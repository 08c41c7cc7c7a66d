/*
 * Rewrites path text for use and for display, putting the home folder in place of a leading "~"
 * and dropping a Windows verbatim prefix.
 */
#include "shared/path_utils/path_utils.hpp"

#include <cstdlib>

#include "shared/host_files/text.hpp"

namespace path_utils {

namespace {
constexpr std::string_view verbatim_prefix = "\\\\?\\";
constexpr std::string_view unc_verbatim_prefix = "\\\\?\\UNC\\";

bool is_separator(char c) {
  return c == '/' || c == '\\';
}
}  // namespace

std::string expand_home(std::string_view text) {
  const char* home_env = std::getenv("HOME");
  if (text.empty() || text.front() != '~') return std::string(text);
  if (home_env == nullptr || home_env[0] == '\0') return std::string(text);
  std::string_view rest = text.substr(1);
  // "~bob" stops here, since only a separator may follow the "~".
  if (!rest.empty() && !is_separator(rest.front())) return std::string(text);
  std::string home = host_files::lossy_text(home_env);
  while (!home.empty() && is_separator(home.back())) home.pop_back();
  // The rest keeps its own separator: with HOME=/home/ann/, "~/x" gives /home/ann/x.
  return home + std::string(rest);
}

std::string strip_windows_verbatim_prefix(std::string_view text) {
  // The longer prefix must be tested first because it also begins with the shorter one, which
  // would leave "UNC\server\share".
  if (text.starts_with(unc_verbatim_prefix)) {
    return "\\\\" + std::string(text.substr(unc_verbatim_prefix.size()));
  }
  if (text.starts_with(verbatim_prefix)) return std::string(text.substr(verbatim_prefix.size()));
  return std::string(text);
}

std::string user_visible_path(const std::filesystem::path& path) {
  return strip_windows_verbatim_prefix(host_files::path_text(path));
}

}  // namespace path_utils
