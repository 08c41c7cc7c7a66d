// `reset`: puts a scope of settings back to its defaults, through the running
// host when one answers and directly in the state file when none runs. Works
// without a host; asks before it resets unless told --yes.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/answers.hpp"
#include "cli/error.hpp"
#include "cli/host_call.hpp"
#include "cli/offline_reset.hpp"
#include "shared/store/settings.hpp"

namespace cli::reset {

// What the scope covers, as the question and the result say it.
std::string_view description(store::ResetScope scope);

// The two roads of a reset, given by the caller: the control connection
// (5 s) and the offline reset of the state file.
using Connect = std::function<base::Result<Client, ClientError>()>;
using ResetOffline = std::function<offline::Outcome(store::ResetScope)>;

// Asks (unless `yes`), resets and prints. Nothing when the reset was applied
// or the user said no; otherwise the failure for the dispatcher to report.
std::optional<CliError> run(store::ResetScope scope, bool yes, bool json, const Answers& answers,
                            const Connect& connect, const ResetOffline& reset_offline,
                            CliOutput& out);

}  // namespace cli::reset
