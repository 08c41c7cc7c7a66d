// The product's display name, the title of a window the desktop application
// opens by itself.
#pragma once

#include <string_view>

namespace dev_build {

constexpr std::string_view product_name() {
  return "Quorvane";
}

}  // namespace dev_build
