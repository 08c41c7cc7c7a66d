// The content type a download announces, from its name's extension, so a
// device can show a picture or a document inline. Pure; any thread.
#pragma once

#include <string_view>

namespace files_server {

inline constexpr std::string_view default_content_type = "application/octet-stream";

// The type for the extension after the name's last "." (in any letter
// case; a name that only begins with a dot has none), else
// `default_content_type`.
std::string_view content_type_for(std::string_view name);

}  // namespace files_server
