// The commands that ask the host one question and print its answer: status,
// update check and stop. Their answer records are read here and nowhere else
// in the command line, so their readers compile once.
#pragma once

#include <chrono>

#include "cli/host_call.hpp"
#include "shared/control_ops/records.hpp"

namespace cli::queries {

// `status`, `update check` and `stop` on a connected client: the answer as
// the host sent it with --json, else as a page; a failure reported.
int status(HostRoad& road, Client& client, bool json);
int update_check(HostRoad& road, Client& client, bool json);
int stop(HostRoad& road, Client& client, bool json);

// The host's status within `limit`, for a command that reads it on its way.
base::Result<control_ops::Answered<control_ops::HostStatus>, ClientError> host_status(
    Client& client, std::chrono::milliseconds limit);

}  // namespace cli::queries
