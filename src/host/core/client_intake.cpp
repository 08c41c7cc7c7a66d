// A client's texts as they arrive: read as a client message and checked
// against what the client may send before the command runs; and the session
// output each client that views a session is sent.
// Pairing and sign-in are not part of this host yet, so no client can become
// an authenticated device here: the sign-in and device messages are refused
// as they are for an unknown device, and the other requests answer that the
// host does not carry them out.
#include <nlohmann/json.hpp>
#include <utility>

#include "host/core/core.hpp"
#include "host/messages/client_message.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {
namespace {

namespace client = messages::client;
namespace server = messages::server;

constexpr const char* bad_message = "The message could not be parsed.";
constexpr const char* auth_required = "Pair or authenticate before sending commands.";
constexpr const char* auth_denied = "This device is no longer authorized.";
constexpr const char* pairing_denied =
    "This pairing could not be verified. Scan the desktop's QR again.";
constexpr const char* bind_denied =
    "Connect from a paired mobile device to add this computer to your account.";

// What a request asks of the client before it runs.
enum class Gate { sign_in, device_admin, account_binding, command };

Gate gate_of(const messages::ClientMessage& message) {
  return std::visit(base::Overload{
                        [](const client::Pair&) { return Gate::sign_in; },
                        [](const client::Auth&) { return Gate::sign_in; },
                        [](const client::DeviceAccount&) { return Gate::device_admin; },
                        [](const client::DeviceUnpair&) { return Gate::device_admin; },
                        [](const client::AccountCaSet&) { return Gate::device_admin; },
                        [](const client::AccountCaClear&) { return Gate::device_admin; },
                        [](const client::HostBindRequest&) { return Gate::account_binding; },
                        [](const auto&) { return Gate::command; },
                    },
                    message);
}

}  // namespace

void Core::send_error(const std::string& client_id, std::optional<std::string> request_id,
                      std::string code, std::string message) {
  send_to_client(client_id, server::Error{std::move(request_id), std::move(code),
                                          std::move(message), std::nullopt});
}

void Core::send_terminal_output(const std::string& id, const std::string& text,
                                std::uint64_t offset) {
  std::vector<std::function<bool(std::string)>> watchers;
  {
    auto clients = clients_.lock();
    for (const auto& [client_id, client] : *clients) {
      if (client.device_id && client.viewing.contains(id) && client.send) {
        watchers.push_back(client.send);
      }
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("output", debug::format("session={} offset={} len={} targets={}", id, offset,
                                            text.size(), watchers.size()));
  }
  if (watchers.empty()) return;
  std::string line = messages::write_server_message(server::SessionOutput{id, text, offset});
  // Every watcher but the last gets a copy.
  for (std::size_t i = 0; i + 1 < watchers.size(); ++i) watchers[i](line);
  watchers.back()(std::move(line));
}

void Core::handle_client_raw(const std::string& client_id, const std::string& text) {
  std::optional<std::string> device_id;
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it != clients->end()) {
      it->second.last_activity_ms = now_ms();
      device_id = it->second.device_id;
    }
  }
  auto read = messages::read_client_message(text);
  if (!read) return send_error(client_id, std::nullopt, "BAD_MESSAGE", bad_message);
  const messages::ClientMessage& message = *read;
  std::optional<std::string> request_id;
  if (auto id = messages::request_id(message)) request_id.emplace(*id);

  switch (gate_of(message)) {
    case Gate::sign_in:
      if (std::holds_alternative<client::Pair>(message)) {
        return send_error(client_id, request_id, "PAIRING_DENIED", pairing_denied);
      }
      return send_error(client_id, request_id, "AUTH_DENIED", auth_denied);
    case Gate::device_admin:
      return send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
    case Gate::account_binding:
      return send_error(client_id, request_id, "BIND_DENIED", bind_denied);
    case Gate::command:
      break;
  }
  if (!device_id) return send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);

  run_client_command(client_id, request_id, message);
}

}  // namespace core
