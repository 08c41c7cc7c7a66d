// The check a tab title from a user must pass.
#pragma once

#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace core {

// The title without white space at either end. Errors: "Tab name cannot be
// empty."; "Tab name must be 100 characters or fewer." for a longer title or
// one holding a control character.
base::Result<std::string> validate_tab_name(std::string_view title);

}  // namespace core
