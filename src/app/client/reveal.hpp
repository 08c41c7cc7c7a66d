// Showing a path to the user: which folder to open and which file to select
// in it, for "reveal_path", and which links the opener may hand to the
// desktop. A file is only ever shown in its folder, never opened or run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace client {

struct RevealPlan {
  std::string folder;
  std::optional<std::string> file;  // select this file in the folder
};

// Expands a leading "~"; P itself when it is a folder, else its parent
// (with P selected when P is a file). Errors: "{} has no folder to open it
// from." and "{} is not there.".
base::Result<RevealPlan> plan_reveal(std::string_view path);

// Only mailto:, tel:, http: and https: links (scheme case ignored).
bool opener_allows(std::string_view url);

// Folders open as file:// URIs.
std::string file_uri(std::string_view path);

}  // namespace client
