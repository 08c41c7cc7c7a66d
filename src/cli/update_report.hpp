// The updater's status as the command line prints it: a one-line summary
// (also a row of the status page), the report of `update check` with the
// release notes, and the version a host names in its hello.
#pragma once

#include <optional>
#include <string>

#include "shared/control_ops/records.hpp"

namespace cli {

// "error: <error>", "<version> is available", or the state itself; "-"
// without a status.
std::string cli_update_summary(const std::optional<models::UpdateStatus>& status);

// The first line with the current version and what the state means, then
// the notes of the version concerned, indented by two spaces.
std::string cli_update_report(const models::UpdateStatus& status);

// "0.4.4 (build 12)", "0.4.4", or "an unknown version", from a hello answer.
std::string version_text(const control_ops::Identity& hello);

// The state's word: "idle", "checking", "current", "available",
// "installing", "error".
std::string state_word(models::UpdateState state);

}  // namespace cli
