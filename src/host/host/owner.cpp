#include "host/host/owner.hpp"

#include <nlohmann/json.hpp>

#include "host/pty_client/pipe.hpp"
#include "shared/control/client.hpp"
#include "shared/control/protocol.hpp"
#include "shared/debug/log.hpp"
#include "shared/ipc/unix.hpp"

namespace host {
namespace {

using control::client::Client;
using control::client::ClientError;
using nlohmann::json;

// A json member as a 32-bit non-negative integer.
std::optional<std::uint32_t> u32_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value <= UINT32_MAX) return static_cast<std::uint32_t>(value);
    return std::nullopt;
  }
  auto value = found->get<std::int64_t>();
  if (value >= 0 && value <= UINT32_MAX) return static_cast<std::uint32_t>(value);
  return std::nullopt;
}

// Connects and calls one operation: the answer and the server's pid.
base::Result<std::pair<json, std::uint32_t>, ClientError> call_owner(std::string_view endpoint,
                                                                     std::string_view op,
                                                                     const json& args) {
  auto connected = Client::connect(endpoint, owner_connect_limit);
  if (!connected) return std::move(connected).take_error();
  auto& client = *connected;
  auto answer = client.call(op, args, owner_answer_limit);
  if (!answer) return std::move(answer).take_error();
  return std::pair{*std::move(answer), client.server_pid()};
}

}  // namespace

std::optional<std::uint32_t> answer_pid(const json& answer) {
  return u32_member(answer, "pid");
}

Owner owner_from_hello(const json& answer, std::uint32_t server_pid) {
  Owner owner;
  owner.pid = answer_pid(answer).value_or(server_pid);
  owner.same_session = !u32_member(answer, "sessionId").has_value();
  owner.legacy_ui = answer.is_object() && answer.contains("mode") && answer["mode"] == "ui";
  return owner;
}

std::string takeover_action(const json& answer) {
  if (answer.is_object()) {
    auto found = answer.find("action");
    if (found != answer.end() && found->is_string()) return found->get<std::string>();
  }
  return "?";
}

std::optional<Owner> ask_host_owner(std::string_view endpoint) {
  auto answered = call_owner(endpoint, "hello", json::object());
  if (!answered) return std::nullopt;
  return owner_from_hello(answered->first, answered->second);
}

base::Result<std::uint32_t, ClientError> request_takeover(std::string_view endpoint) {
  auto answered = call_owner(endpoint, "takeover", json{{"sessionId", nullptr}});
  if (!answered) return std::move(answered).take_error();
  auto& [answer, server_pid] = *answered;
  const std::uint32_t pid = answer_pid(answer).value_or(server_pid);
  debug::log("ownership",
             "owner pid " + std::to_string(pid) + " is leaving: " + takeover_action(answer));
  return pid;
}

std::optional<Owner> find_host_owner() {
  return ask_host_owner(control::endpoint);
}

bool terminals_waiting() {
  return ipc::unix::is_served(pty_client::pipe::endpoint);
}

}  // namespace host
