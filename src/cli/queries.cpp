/*
 * Pairs each command's operation with the function that lays out its answer, and returns what
 * call_and_print makes of the two. The exception is host_status, which hands the answer back
 * unprinted for its caller to use.
 */
#include "cli/queries.hpp"

#include "cli/status_page.hpp"
#include "cli/stop.hpp"
#include "cli/update_report.hpp"

namespace cli::queries {
namespace {

namespace op = control_ops::op;

// The call can succeed although the check itself failed, and then only the answer's state tells;
// the other states give no error.
std::optional<CliError> update_check_failed(const models::UpdateStatus& answer) {
  if (answer.state == models::UpdateState::error) {
    return CliError{CliError::Failed{"the update check failed"}};
  }
  return std::nullopt;
}

}  // namespace

int status(HostRoad& road, Client& client, bool json) {
  return call_and_print<op::Status>(road, client, json, cli::status::page);
}

int update_check(HostRoad& road, Client& client, bool json) {
  return call_and_print<op::UpdateCheck>(road, client, json, cli_update_report,
                                         update_check_failed);
}

int stop(HostRoad& road, Client& client, bool json) {
  return call_and_print<op::Stop>(road, client, json, cli::stop::text);
}

base::Result<control_ops::Answered<control_ops::HostStatus>, ClientError> host_status(
    Client& client, std::chrono::milliseconds limit) {
  return control_ops::call<op::Status>(client, {}, limit);
}

}  // namespace cli::queries
