// The fields inside the OSC bodies the scan acts on, read without the scan's
// state: a progress report (OSC 9;4) and the exit status a shell gives with
// its "command finished" marker (OSC 133;D). Pure functions of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/models/taskbar.hpp"

namespace tui {

// The report in the text after "9;4" (empty for the bare "9;4", else
// beginning with ';'): a state 0 to 4 and, for states 1 to 4, a value, which
// is 0 when missing and at most 100; absent when the report is malformed.
std::optional<models::TaskbarProgress> parse_progress(std::string_view after_9_4);

// The exit status in a field: white space around it, an optional sign and
// decimal digits that fit 32 signed bits; anything else gives none.
std::optional<std::int32_t> parse_exit_status(std::string_view field);

}  // namespace tui
