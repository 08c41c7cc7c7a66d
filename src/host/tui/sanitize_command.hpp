// Turns a command line or title that a program sent into the short one-line
// text shown to people: controls become blanks, white space collapses, and a
// long text is cut with an ellipsis.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tui {

// The most characters a shown command line or title keeps; a longer one is
// cut to one less and ends with "…".
inline constexpr std::size_t shown_command_limit = 60;

// Every control character (below U+0020, and U+007F to U+009F) becomes a
// blank, runs of white space become one blank, both ends are trimmed; absent
// when nothing is left. Bytes that are not UTF-8 read as U+FFFD.
std::optional<std::string> sanitize_command(std::string_view text);

}  // namespace tui
