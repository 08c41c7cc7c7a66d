// The host's terminals as the command line shows and names them: the `ls`
// table, and which terminal a name the user typed means (its number in the
// list, its id or the start of it, or its title).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace cli::attach::args {

// One terminal of the `local.list` answer `terminals` (an array, in its
// order), or the message that says why none is meant. No name: the running
// terminal used last.
base::Result<nlohmann::json> resolve(const nlohmann::json& terminals,
                                     const std::optional<std::string>& name);

// The `ls` text: one numbered line per terminal, or "No terminals.". A
// folder under `home` (when given and not empty) starts with "~". Every text
// a session controls (title, folder, viewers) is shown with its control
// characters as "?", so that listing terminals can never move the cursor,
// recolour or clear the user's terminal.
std::string table(const nlohmann::json& terminals, const std::optional<std::string>& home);

// The text with each C0 control character, DEL and C1 control character
// (U+0080 to U+009F) replaced by "?".
std::string printable(std::string_view text);

}  // namespace cli::attach::args
