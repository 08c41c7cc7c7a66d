// A client's texts as they arrive: read as a client message and checked
// against what the client may send. "pair" and "auth" make a connection a
// signed-in device; the device's own administration needs a signed-in
// device; every other request needs a device and, from a remote client, a
// device that is still paired. Each refusal answers the client alone and
// leaves its connection open.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/control_ops/pairing.hpp"
#include "host/core/account/account.hpp"
#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/remote_access/lan_route.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/gate/device_key.hpp"
#include "host/messages/client_message.hpp"
#include "host/store/clock.hpp"
#include "host/store/host_name.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"

namespace core {
namespace {

namespace client = messages::client;
namespace server = messages::server;

constexpr const char* bad_message = "The message could not be parsed.";
constexpr const char* auth_required = "Pair or authenticate before sending commands.";
constexpr const char* auth_denied = "This device is no longer authorized.";
constexpr const char* pairing_unverified =
    "This pairing could not be verified. Scan the desktop's QR again.";
constexpr const char* pairing_bad_id =
    "This device's id is not valid. Update the app, then scan the desktop's QR again.";
constexpr const char* pairing_expired =
    "This pairing QR is no longer valid. Reopen the desktop pairing window and scan the new QR.";
constexpr const char* bind_denied =
    "Connect from a paired mobile device to add this computer to your account.";
constexpr const char* already_bound =
    "This computer already belongs to an account. Remove it from that account first.";
constexpr const char* bind_invalid = "That code is not valid. Try again from the mobile device.";
constexpr const char* bad_account_ca = "The account key is not an ed25519 key.";
constexpr const char* account_ca_refused =
    "This computer stopped trusting the account key. Trust it again in its Devices list, or "
    "pair this phone by its QR.";
constexpr const char* certificate_denied =
    "This desktop does not trust your account's key. Open Quorvane on a phone already paired "
    "with it, or scan its QR.";
constexpr const char* certificate_refused = "Host has removed this device. QR code pair required.";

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

// An account name as a device reports it: trimmed, 1 to 128 bytes, else none.
std::optional<std::string> clean_account(const std::optional<std::string>& account) {
  if (!account) return std::nullopt;
  const auto first = account->find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::nullopt;
  const auto last = account->find_last_not_of(" \t\r\n\v\f");
  std::string trimmed = account->substr(first, last - first + 1);
  if (trimmed.size() > 128) return std::nullopt;
  return trimmed;
}

// A device's hashed Android id: exactly 64 of 0-9 and a-f, else none.
std::optional<std::string> valid_android_id_hash(const std::optional<std::string>& hash) {
  if (!hash || hash->size() != 64) return std::nullopt;
  for (char c : *hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hash;
}

// Longest id a pairing device may choose for itself (a UUID is 36). The id
// is stored, carried in every snapshot and in the command line's answers,
// whose lines are bounded.
constexpr std::size_t device_id_limit = 128;

// The identity a pairing device gave, as it is stored: none when the id is
// empty, longer than `device_id_limit` or holds a control character; the
// name and platform cleaned as a name reported at sign-in is.
std::optional<models::DeviceIdentity> paired_identity(const models::DeviceIdentity& given) {
  if (given.id.empty() || given.id.size() > device_id_limit) return std::nullopt;
  const bool control = std::any_of(given.id.begin(), given.id.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (control) return std::nullopt;
  models::DeviceIdentity device;
  device.id = given.id;
  device.name = store::host_name::clean_device_name(given.name).value_or("Mobile device");
  device.platform = store::host_name::clean_device_name(given.platform).value_or("");
  return device;
}

}  // namespace

void Core::send_error(const std::string& client_id, std::optional<std::string> request_id,
                      std::string code, std::string message) {
  send_to_client(client_id, server::Error{std::move(request_id), std::move(code),
                                          std::move(message), std::nullopt});
}

void Core::send_terminal_output(const std::string& id, std::string text, std::uint64_t offset) {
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
  std::string line =
      messages::write_server_message(server::SessionOutput{id, std::move(text), offset});
  // Every watcher but the last gets a copy.
  for (std::size_t i = 0; i + 1 < watchers.size(); ++i) watchers[i](line);
  watchers.back()(std::move(line));
}

void Core::handle_client_raw(const std::string& client_id, const std::string& text) {
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) {
      it->second.last_activity_ms = clock_->unix_ms();
    }
  }
  auto read = messages::read_client_message(text);
  if (!read) return send_error(client_id, std::nullopt, "BAD_MESSAGE", bad_message);
  const messages::ClientMessage& message = *read;
  std::optional<std::string> request_id;
  if (auto id = messages::request_id(message)) request_id.emplace(*id);

  switch (gate_of(message)) {
    case Gate::sign_in:
      if (const auto* pair = std::get_if<client::Pair>(&message))
        return pair_device(client_id, *pair);
      return sign_in(client_id, std::get<client::Auth>(message), text);
    case Gate::device_admin:
      if (!authenticated_device_id(client_id)) {
        return send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
      }
      return run_device_admin(client_id, message);
    case Gate::account_binding: {
      const std::optional<std::string> device_id = authenticated_device_id(client_id);
      if (!device_id) return send_error(client_id, request_id, "BIND_DENIED", bind_denied);
      const std::string& code = std::get<client::HostBindRequest>(message).bind_code;
      if (code.size() < 4 || code.size() > 128 || !code.starts_with("qvb_")) {
        return send_error(client_id, request_id, "BIND_INVALID", bind_invalid);
      }
      bool hold = false;
      std::optional<std::string> device_account;
      {
        auto inner = state_.lock();
        hold = account::account_hold::should_hold(inner->store.state().network);
        device_account = inner->store.device_account(*device_id);
      }
      if (hold) return send_error(client_id, request_id, "BIND_DENIED", already_bound);
      return account_->handle_host_bind(account::HostBindClaim{
          client_id, request_id, code, *device_id, std::move(device_account)});
    }
    case Gate::command:
      break;
  }
  if (!admit_command(client_id, request_id)) return;
  run_client_command(client_id, request_id, message);
}

void Core::handle_url_sign_in(const std::string& client_id, const std::string& text) {
  auto read = messages::read_client_message(text);
  if (!read) return;
  const auto* auth = std::get_if<client::Auth>(&*read);
  if (auth == nullptr) return;
  handle_client_raw(client_id, text);
  auto clients = clients_.lock();
  if (auto it = clients->find(client_id); it != clients->end()) {
    it->second.url_sign_in_request = auth->request_id;
  }
}

std::optional<std::string> Core::authenticated_device_id(const std::string& client_id) {
  auto clients = clients_.lock();
  auto it = clients->find(client_id);
  if (it == clients->end() || !it->second.authenticated) return std::nullopt;
  return it->second.device_id;
}

bool Core::admit_command(const std::string& client_id,
                         const std::optional<std::string>& request_id) {
  std::optional<std::string> device_id;
  bool local = false;
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) {
      device_id = it->second.device_id;
      local = it->second.local.has_value();
    }
  }
  if (!device_id) {
    send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
    return false;
  }
  bool stored = true;
  {
    auto inner = state_.lock();
    auto scope = debug::enter_inner_scope("client_command");
    if (!local) {
      const auto& devices = inner->store.state().devices;
      stored = std::any_of(devices.begin(), devices.end(),
                           [&](const store::StoredDevice& d) { return d.device.id == *device_id; });
    }
    if (stored) {
      // Every command keeps the device's viewports alive.
      const TerminalController controller = TerminalController::remote(*device_id);
      const auto now = clock_->now();
      for (auto& [id, session] : inner->sessions) {
        if (auto it = session.viewports.find(controller); it != session.viewports.end()) {
          it->second.noted = now;
        }
      }
    }
  }
  if (stored) return true;
  // The device was revoked while this connection stayed signed in: it is
  // told so, leaves the registry and is closed, as the revocation would
  // have done.
  send_error(client_id, request_id, "AUTH_REQUIRED", auth_required);
  std::optional<RemoteClient> removed;
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id);
        it != clients->end() && it->second.device_id == device_id) {
      removed.emplace(std::move(it->second));
      clients->erase(it);
    }
  }
  if (removed && removed->close) removed->close();
  return false;
}

void Core::pair_device(const std::string& client_id, const client::Pair& pair) {
  std::optional<gate::GateIdentity> identity;
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) identity = it->second.identity;
  }
  if (!identity)
    return send_error(client_id, pair.request_id, "PAIRING_DENIED", pairing_unverified);
  auto key = gate::parse_device_key(identity->public_key);
  if (!key || key->fingerprint != identity->key) {
    return send_error(client_id, pair.request_id, "PAIRING_DENIED", pairing_unverified);
  }
  // Refused before the window is looked up, so that it stays open.
  const std::optional<models::DeviceIdentity> given = paired_identity(pair.device);
  if (!given) return send_error(client_id, pair.request_id, "PAIRING_DENIED", pairing_bad_id);
  const models::DeviceIdentity& device_identity = *given;
  const std::optional<std::string> account = clean_account(pair.account);
  // Refused by the account check: answered there, and the window stays
  // usable for a device of the right account.
  const std::optional<account::AccountAdmission> admission =
      account_->admit_account(client_id, pair.request_id, device_identity.id, account, false);
  if (!admission) return;

  const std::int64_t now = clock_->unix_ms();
  bool found = false;
  bool stored = false;
  {
    auto inner = state_.lock();
    auto scope = debug::enter_inner_scope("pair");
    auto grant = inner->pairing_grants.find(pair.token);
    found = grant != inner->pairing_grants.end();
    const bool open = found && grant->second >= now;
    if (found) inner->pairing_grants.erase(grant);
    if (open) {
      models::AuthorizedDevice device;
      device.id = device_identity.id;
      device.name = device_identity.name;
      device.platform = device_identity.platform;
      device.added_at = store::rfc3339(clock_->wall());
      device.last_seen_at = device.added_at;
      device.port_bridging.auto_disable_minutes = 5;
      stored = inner->store.authorize_device(std::move(device), *key) &&
               inner->store.allow_certificates(device_identity.id);
      if (stored && inner->store.state().account_ca_refused) {
        inner->store.state().account_ca_refused = false;
        stored = static_cast<bool>(inner->store.save());
      }
    }
  }
  // Also after a refusal: a window presented past its time is gone from the
  // gate's file too, and a failed store leaves no stale key behind.
  if (found) {
    write_authorized_keys();
    write_pairing_window();
  }
  if (!stored) return send_error(client_id, pair.request_id, "PAIRING_DENIED", pairing_expired);
  account_->set_device_account(device_identity.id, account);

  if (options_.before_admission) options_.before_admission(client_id);
  if (!admit_client(client_id, device_identity.id)) return;
  // A device signed in: its held bridges resume, or its bridging starts off.
  // The pass over the bridges comes after the answer, which is the first
  // thing the device is sent.
  bridges_->switch_device_ports_off(device_identity.id);
  send_to_client(client_id, server::PairAccepted{pair.request_id, snapshot()});
  link_->emit_all("pairing-succeeded", nlohmann::json(device_identity.id));
  // A "quorvane pair" waiting on this window learns who paired.
  control_ops::pairing::pairing_events().announce(pair.token, device_identity);
  debug::log("client", debug::format("device {} paired on {}", device_identity.id, client_id));
  bridges_->reconcile_port_bridges();
  broadcast();
  account_->settle_admission(device_identity.id, *admission);
}

void Core::sign_in(const std::string& client_id, const client::Auth& auth, const std::string& text,
                   bool admitted) {
  std::optional<gate::GateIdentity> identity;
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it != clients->end()) {
      // The link already signed this connection in with the same request.
      if (!admitted && it->second.url_sign_in_request == auth.request_id) return;
      identity = it->second.identity;
    }
  }
  std::optional<std::string> device_id;
  if (identity) device_id = paired_device_for(*identity);

  if (!device_id) {
    if (!identity || !identity->certificate) {
      return send_error(client_id, auth.request_id, "AUTH_DENIED", auth_denied);
    }
    // An account certificate: checked here, then admitted (or refused) by
    // a task of its own that may ask the account; the sign-in waits for it.
    const char* refusal = nullptr;
    std::optional<store::PublicKey> key;
    {
      auto inner = state_.lock();
      const auto& stored = inner->store.state();
      auto parsed = gate::parse_device_key(identity->public_key);
      if (!stored.account_ca || stored.account_ca->public_key != identity->certificate->authority) {
        refusal = certificate_denied;
      } else if (inner->store.certificate_refused(identity->certificate->device_id)) {
        refusal = certificate_refused;
      } else if (!parsed || parsed->fingerprint != identity->key) {
        refusal = certificate_denied;
      } else {
        key = std::move(*parsed);
      }
    }
    if (refusal) return send_error(client_id, auth.request_id, "CERTIFICATE_DENIED", refusal);
    return account_->admit_certificate(account::CertificateClaim{
        client_id, text, auth.request_id, key->fingerprint, key->line, *identity->certificate});
  }

  const std::optional<std::string> account = clean_account(auth.account);
  const std::optional<account::AccountAdmission> admission =
      account_->admit_account(client_id, auth.request_id, *device_id, account, true);
  if (!admission) return;
  account_->set_device_account(*device_id, account);
  account_->settle_admission(*device_id, *admission);
  {
    auto inner = state_.lock();
    auto scope = debug::enter_inner_scope("sign_in");
    (void)inner->store.touch_device(*device_id);
    if (auto hash = valid_android_id_hash(auth.android_id_hash)) {
      if (auto recorded = inner->store.record_device_android_id_hash(*device_id, *hash);
          !recorded) {
        std::fprintf(stderr, "Quorvane could not record the device hash: %s\n",
                     recorded.error().c_str());
      }
    }
    if (auth.name) {
      if (auto changed = inner->store.update_device_name(*device_id, *auth.name);
          changed && *changed) {
        std::fprintf(stderr, "device %s display name updated to '%s'\n", device_id->c_str(),
                     auth.name->c_str());
      }
    }
  }
  if (options_.before_admission) options_.before_admission(client_id);
  if (!admit_client(client_id, *device_id)) return;
  // A device signed in: its held bridges resume, or its bridging starts off.
  // The pass over the bridges comes after the answer, which is the first
  // thing the device is sent.
  bridges_->switch_device_ports_off(*device_id);
  send_to_client(client_id, server::AuthAccepted{auth.request_id, snapshot(),
                                                 remote_access::lan_route::lan_endpoints(
                                                     remote_access::lan_route::local_ip(),
                                                     remote_access_->lan_port())});
  // What the device missed while it was away, and the bridges a device
  // that is back may open again.
  notices().replay_notices(client_id, *device_id);
  bridges_->reconcile_port_bridges();
  broadcast();
}

void Core::run_device_admin(const std::string& client_id, const messages::ClientMessage& message) {
  const std::optional<std::string> device_id = authenticated_device_id(client_id);
  if (!device_id) return;
  std::visit(
      base::Overload{
          [&](const client::DeviceUnpair& asked) {
            send_to_client(client_id, server::Ok{asked.request_id});
            if (auto revoked = revoke_device(*device_id); !revoked) {
              std::fprintf(stderr, "Quorvane could not remove a mobile device that unpaired: %s\n",
                           revoked.error().c_str());
            }
          },
          [&](const client::DeviceAccount& asked) {
            const std::optional<std::string> account = clean_account(asked.account);
            const std::optional<account::AccountAdmission> admission =
                account_->admit_account(client_id, asked.request_id, *device_id, account, true);
            // Refused: the answer goes out, then the device's connections
            // close.
            if (!admission) return account_->handle_device_account(*device_id);
            account_->set_device_account(*device_id, account);
            account_->settle_admission(*device_id, *admission);
            send_to_client(client_id, server::Ok{asked.request_id});
          },
          [&](const client::AccountCaSet& asked) {
            auto key = gate::parse_device_key(asked.public_key);
            if (!key) {
              return send_error(client_id, asked.request_id, "BAD_ACCOUNT_CA", bad_account_ca);
            }
            base::Result<bool> changed = false;
            {
              auto inner = state_.lock();
              if (inner->store.state().account_ca_refused) {
                changed = base::fail(std::string(account_ca_refused));
              } else {
                changed = inner->store.set_account_ca(*key, *device_id);
              }
            }
            if (!changed) {
              const bool refused = changed.error() == account_ca_refused;
              return send_error(client_id, asked.request_id,
                                refused ? "ACCOUNT_CA_REFUSED" : "ACCOUNT_CA_FAILED",
                                changed.error());
            }
            if (*changed) {
              write_authorized_keys();
              broadcast();
            }
            send_to_client(client_id, server::AccountCaSaved{asked.request_id, key->fingerprint});
          },
          [&](const client::AccountCaClear& asked) {
            account_->clear_account_ca();
            send_to_client(client_id, server::AccountCaSaved{asked.request_id, std::nullopt});
          },
          [](const auto&) {},
      },
      message);
}

}  // namespace core
