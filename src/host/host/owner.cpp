/*
 * Asks the process behind the control socket who it is or to hand over, and turns its answers into
 * plain values. Both requests go through one template that opens a connection, makes a single call
 * and drops the connection again. The hello path reduces any failure to "no owner", while the
 * takeover path keeps the client's error for its caller.
 */
#include "host/host/owner.hpp"

#include "shared/control/client.hpp"
#include "shared/control/endpoint.hpp"
#include "shared/control_ops/call.hpp"
#include "shared/debug/log.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/keeper_pipe/pipe.hpp"

namespace host {
namespace {

using control::client::Client;
using control::client::ClientError;

// Connects and calls one operation: the answer and the server's pid.
template <class Op>
base::Result<std::pair<typename Op::Answer, std::uint32_t>, ClientError> call_owner(
    std::string_view endpoint, const typename Op::Args& args) {
  // The two limits add up, so a caller can wait about 10 s in all.
  auto connected = Client::connect(endpoint, owner_connect_limit);
  if (!connected) return std::move(connected).take_error();
  auto& client = *connected;
  auto answer = control_ops::call<Op>(client, args, owner_answer_limit);
  if (!answer) return std::move(answer).take_error();
  // The pid is read while the client still exists, since the connection ends with this function.
  return std::pair{std::move(answer->answer), client.server_pid()};
}

}  // namespace

Owner owner_from_hello(const control_ops::Identity& answer, std::uint32_t server_pid) {
  Owner owner;
  // With an answer pid of 812 and a socket pid of 900 the owner is 812; without the former it is
  // 900.
  owner.pid = answer.pid.value_or(server_pid);
  owner.same_session = !answer.session_id.has_value();
  owner.legacy_ui = answer.mode == "ui";
  return owner;
}

std::optional<Owner> ask_host_owner(std::string_view endpoint) {
  auto answered = call_owner<control_ops::op::Hello>(endpoint, {});
  // A refused connection, a timeout and a failed call all look the same to the caller.
  if (!answered) return std::nullopt;
  return owner_from_hello(answered->first, answered->second);
}

base::Result<std::uint32_t, ClientError> request_takeover(std::string_view endpoint) {
  // No login session number here: the owner hands over to this session.
  auto answered = call_owner<control_ops::op::Takeover>(endpoint, control_ops::TakeoverArgs{});
  if (!answered) return std::move(answered).take_error();
  auto& [answer, server_pid] = *answered;
  const std::uint32_t pid = answer.pid.value_or(server_pid);
  debug::log("ownership",
             "owner pid " + std::to_string(pid) + " is leaving: " + answer.action.value_or("?"));
  return pid;
}

std::optional<Owner> find_host_owner() {
  return ask_host_owner(control::endpoint);
}

bool terminals_waiting() {
  return ipc::unix::is_served(keeper_pipe::endpoint);
}

}  // namespace host
