// The reading behind `hidden_by_clear` with every token taken by the
// general reading of tokens, none of them read in line, every colour and
// designation listed as it comes, and on to the end of the text rather than
// its last clear: what the quick reading must agree with, range for range.
// For tests.
#pragma once

#include <string_view>
#include <vector>

#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact::detail {

std::vector<Range> hidden_by_clear_token_by_token(std::string_view text, bool alt_screen);

}  // namespace replay_compact::detail
