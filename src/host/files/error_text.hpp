// How this module words a failure: the user's sentence, then ": " and the
// system's reason, with paths shown as text (invalid UTF-8 replaced).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "shared/base/result.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace files::detail {

inline std::string shown(const std::filesystem::path& path) {
  return path_utils::user_visible_path(path);
}

inline std::string reason(int error) {
  return std::generic_category().message(error);
}

inline base::Error with_cause(const std::string& context, const std::string& cause) {
  return base::fail(context + ": " + cause);
}

inline base::Error with_cause(const std::string& context, int error) {
  return with_cause(context, reason(error));
}

}  // namespace files::detail
