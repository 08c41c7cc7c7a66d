// The names a notice is shown with: its project's name and its session's
// title, each empty when unknown. Called with "desktop state" held.
#pragma once

#include <string>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"

namespace core::notices {

std::pair<std::string, std::string> notice_labels(const Inner& inner, const std::string& project_id,
                                                  const std::string& session_id);

}  // namespace core::notices
