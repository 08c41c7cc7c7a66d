// A client's texts as they arrive: read as a client message and checked
// against what the client may send. "pair" and "auth" make a connection a
// signed-in device; the device's own administration needs a signed-in
// device; every other request needs a device and, from a remote client, a
// device that is still paired. Each refusal answers the client alone and
// leaves its connection open.
#include "host/client_commands/intake.hpp"

#include <cstdio>

#include "host/client_commands/commands.hpp"
#include "host/core/account_name.hpp"
#include "host/core/core.hpp"
#include "host/gate/device_key.hpp"
#include "host/messages/client_message.hpp"
#include "shared/base/overload.hpp"

namespace client_commands {
namespace {

using core::Core;

namespace client = messages::client;
namespace server = messages::server;

constexpr const char* bad_message = "The message could not be parsed.";
constexpr const char* auth_required = "Pair or authenticate before sending commands.";
constexpr const char* bind_denied =
    "Connect from a paired mobile device to add this computer to your account.";
constexpr const char* bind_invalid = "That code is not valid. Try again from the mobile device.";
constexpr const char* bad_account_ca = "The account key is not an ed25519 key.";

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

// Whether a command may run: a device id, and for a remote client a device
// that is still stored. Refreshes the device's viewports.
bool admit_command(Core& core, const std::string& client_id,
                   const std::optional<std::string>& request_id) {
  const std::optional<std::string> device_id = core.client_device_id(client_id);
  if (!device_id) {
    core.send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
    return false;
  }
  if (core.note_device_command(client_id, *device_id)) return true;
  // The device was revoked while this connection stayed signed in: it is
  // told so, leaves the registry and is closed, as the revocation would
  // have done.
  core.send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
  core.drop_revoked_client(client_id, *device_id);
  return false;
}

void run_device_admin(Core& core, const std::string& client_id,
                      const messages::ClientMessage& message) {
  const std::optional<std::string> device_id = core.authenticated_device_id(client_id);
  if (!device_id) return;
  std::visit(
      base::Overload{
          [&](const client::DeviceUnpair& asked) {
            core.send_to_client(client_id, server::Ok{asked.request_id});
            if (auto revoked = core.revoke_device(*device_id); !revoked) {
              std::fprintf(stderr, "Quorvane could not remove a mobile device that unpaired: %s\n",
                           revoked.error().c_str());
            }
          },
          [&](const client::DeviceAccount& asked) {
            const std::optional<std::string> account = core::clean_account(asked.account);
            const std::optional<core::AccountAdmission> admission =
                core.admit_account(client_id, asked.request_id, *device_id, account, true);
            // Refused: the answer goes out, then the device's connections
            // close.
            if (!admission) return core.handle_device_account(*device_id);
            core.set_device_account(*device_id, account);
            core.settle_admission(*device_id, *admission);
            core.send_to_client(client_id, server::Ok{asked.request_id});
          },
          [&](const client::AccountCaSet& asked) {
            auto key = gate::parse_device_key(asked.public_key);
            if (!key) {
              return core.send_error(client_id, asked.request_id, "BAD_ACCOUNT_CA", bad_account_ca);
            }
            if (auto trusted = core.trust_account_ca(*key, *device_id); !trusted) {
              const Core::AccountCaRefusal& refusal = trusted.error();
              return core.send_error(client_id, asked.request_id,
                                     refusal.refused ? "ACCOUNT_CA_REFUSED" : "ACCOUNT_CA_FAILED",
                                     refusal.message);
            }
            core.send_to_client(client_id,
                                server::AccountCaSaved{asked.request_id, key->fingerprint});
          },
          [&](const client::AccountCaClear& asked) {
            core.clear_account_ca();
            core.send_to_client(client_id, server::AccountCaSaved{asked.request_id, std::nullopt});
          },
          [](const auto&) {},
      },
      message);
}

}  // namespace

void handle_client_raw(Core& core, const std::string& client_id, const std::string& text) {
  core.note_client_activity(client_id);
  auto read = messages::read_client_message(text);
  if (!read) return core.send_error(client_id, std::nullopt, "BAD_MESSAGE", bad_message);
  const messages::ClientMessage& message = *read;
  std::optional<std::string> request_id;
  if (auto id = messages::request_id(message)) request_id.emplace(*id);

  switch (gate_of(message)) {
    case Gate::sign_in:
      if (const auto* pair = std::get_if<client::Pair>(&message))
        return core.pair_device(client_id, *pair);
      return core.sign_in(client_id, std::get<client::Auth>(message), text);
    case Gate::device_admin:
      if (!core.authenticated_device_id(client_id)) {
        return core.send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
      }
      return run_device_admin(core, client_id, message);
    case Gate::account_binding: {
      const std::optional<std::string> device_id = core.authenticated_device_id(client_id);
      if (!device_id) return core.send_error(client_id, request_id, "BIND_DENIED", bind_denied);
      const std::string& code = std::get<client::HostBindRequest>(message).bind_code;
      if (code.size() < 4 || code.size() > 128 || !code.starts_with("qvb_")) {
        return core.send_error(client_id, request_id, "BIND_INVALID", bind_invalid);
      }
      return core.request_host_bind(client_id, request_id, code, *device_id);
    }
    case Gate::command:
      break;
  }
  if (!admit_command(core, client_id, request_id)) return;
  run_client_command(core, client_id, request_id, message);
}

void handle_url_sign_in(Core& core, const std::string& client_id, const std::string& text) {
  auto read = messages::read_client_message(text);
  if (!read) return;
  const auto* auth = std::get_if<client::Auth>(&*read);
  if (auth == nullptr) return;
  handle_client_raw(core, client_id, text);
  core.note_url_sign_in(client_id, auth->request_id);
}

}  // namespace client_commands
