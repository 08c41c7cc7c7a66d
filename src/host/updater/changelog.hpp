// The changelog compiled into the build: a title and a short introduction,
// then one "## x.y.z" heading per version, newest first, each followed by one
// "- " line per change, written for the user. The status shows the running
// version's section.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater::changelog {

// This build's changelog.
extern const std::string_view kText;

// The section of `version` in `text`: the lines after the first heading
// "## <version>" (both trimmed) up to the next line starting with "## "
// after leading white space, each without trailing white space, joined with
// "\n" and trimmed. None without such a heading or when the section is
// blank.
std::optional<std::string> section(std::string_view text, std::string_view version);

}  // namespace updater::changelog
