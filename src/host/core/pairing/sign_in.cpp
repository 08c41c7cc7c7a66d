// How a device comes in and what it may change about its own standing:
// pairing through an open window, signing in by a paired key or an account
// certificate, trusting the account's key and binding this computer to an
// account. Each refusal answers the client alone and leaves its connection
// open.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/control_handler/pairing.hpp"
#include "host/core/account/account.hpp"
#include "host/core/account_name.hpp"
#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/lan_route.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/gate/device_key.hpp"
#include "host/gate/identity.hpp"
#include "host/messages/connection_requests.hpp"
#include "host/messages/server_message.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/host_name.hpp"

namespace core {
namespace {

namespace client = messages::client;
namespace server = messages::server;

constexpr const char* auth_denied = "This device is no longer authorized.";
constexpr const char* pairing_unverified =
    "This pairing could not be verified. Scan the desktop's QR again.";
constexpr const char* pairing_bad_id =
    "This device's id is not valid. Update the app, then scan the desktop's QR again.";
constexpr const char* pairing_expired =
    "This pairing QR is no longer valid. Reopen the desktop pairing window and scan the new QR.";
constexpr const char* certificate_denied =
    "This desktop does not trust your account's key. Open Quorvane on a phone already paired "
    "with it, or scan its QR.";
constexpr const char* certificate_refused = "Host has removed this device. QR code pair required.";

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

std::optional<std::string> pairing::Pairing::authenticated_device_id(const std::string& client_id) {
  auto clients = core_.remote_clients().registry().lock();
  auto it = clients->find(client_id);
  if (it == clients->end() || !it->second.authenticated) return std::nullopt;
  return it->second.device_id;
}

void pairing::Pairing::pair_device(const std::string& client_id, const client::Pair& pair) {
  std::optional<gate::GateIdentity> identity;
  {
    auto clients = core_.remote_clients().registry().lock();
    if (auto it = clients->find(client_id); it != clients->end()) identity = it->second.identity;
  }
  if (!identity)
    return core_.remote_clients().send_error(client_id, pair.request_id, "PAIRING_DENIED",
                                             pairing_unverified);
  auto key = gate::parse_device_key(identity->public_key);
  if (!key || key->fingerprint != identity->key) {
    return core_.remote_clients().send_error(client_id, pair.request_id, "PAIRING_DENIED",
                                             pairing_unverified);
  }
  // Refused before the window is looked up, so that it stays open.
  const std::optional<models::DeviceIdentity> given = paired_identity(pair.device);
  if (!given)
    return core_.remote_clients().send_error(client_id, pair.request_id, "PAIRING_DENIED",
                                             pairing_bad_id);
  const models::DeviceIdentity& device_identity = *given;
  const std::optional<std::string> account = clean_account(pair.account);
  // Refused by the account check: answered there, and the window stays
  // usable for a device of the right account.
  const std::optional<account::AccountAdmission> admission =
      core_.account_->admit_account(client_id, pair.request_id, device_identity.id, account, false);
  if (!admission) return;

  const std::int64_t now = core_.clock_->unix_ms();
  bool found = false;
  bool stored = false;
  {
    auto inner = core_.state_->lock();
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
      device.added_at = store::rfc3339(core_.clock_->wall());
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
  if (!stored)
    return core_.remote_clients().send_error(client_id, pair.request_id, "PAIRING_DENIED",
                                             pairing_expired);
  core_.account_->set_device_account(device_identity.id, account);

  if (core_.options_->before_admission) core_.options_->before_admission(client_id);
  if (!admit_client(client_id, device_identity.id)) return;
  // A device signed in: its held bridges resume, or its bridging starts off.
  // The pass over the bridges comes after the answer, which is the first
  // thing the device is sent.
  core_.bridges_->switch_device_ports_off(device_identity.id);
  core_.remote_clients().send_to_client(client_id,
                                        server::PairAccepted{pair.request_id, core_.snapshot()});
  core_.link_->emit_all("pairing-succeeded", codec::to_json_tree(device_identity.id).get());
  // A "quorvane pair" waiting on this window learns who paired.
  control_handler::pairing::pairing_events().announce(pair.token, device_identity);
  debug::log("client", debug::format("device {} paired on {}", device_identity.id, client_id));
  core_.bridges_->reconcile_port_bridges();
  core_.broadcast();
  core_.account_->settle_admission(device_identity.id, *admission);
}

void pairing::Pairing::sign_in(const std::string& client_id, const client::Auth& auth,
                               const std::string& text, bool admitted) {
  std::optional<gate::GateIdentity> identity;
  {
    auto clients = core_.remote_clients().registry().lock();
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
      return core_.remote_clients().send_error(client_id, auth.request_id, "AUTH_DENIED",
                                               auth_denied);
    }
    // An account certificate: checked here, then admitted (or refused) by
    // a task of its own that may ask the account; the sign-in waits for it.
    const char* refusal = nullptr;
    std::optional<store::PublicKey> key;
    {
      auto inner = core_.state_->lock();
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
    if (refusal)
      return core_.remote_clients().send_error(client_id, auth.request_id, "CERTIFICATE_DENIED",
                                               refusal);
    return core_.account_->admit_certificate(account::CertificateClaim{
        client_id, text, auth.request_id, key->fingerprint, key->line, *identity->certificate});
  }

  const std::optional<std::string> account = clean_account(auth.account);
  const std::optional<account::AccountAdmission> admission =
      core_.account_->admit_account(client_id, auth.request_id, *device_id, account, true);
  if (!admission) return;
  core_.account_->set_device_account(*device_id, account);
  core_.account_->settle_admission(*device_id, *admission);
  {
    auto inner = core_.state_->lock();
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
  if (core_.options_->before_admission) core_.options_->before_admission(client_id);
  if (!admit_client(client_id, *device_id)) return;
  // A device signed in: its held bridges resume, or its bridging starts off.
  // The pass over the bridges comes after the answer, which is the first
  // thing the device is sent.
  core_.bridges_->switch_device_ports_off(*device_id);
  core_.remote_clients().send_to_client(
      client_id, server::AuthAccepted{
                     auth.request_id, core_.snapshot(),
                     remote_access::lan_route::lan_endpoints(remote_access::lan_route::local_ip(),
                                                             core_.remote_access_->lan_port())});
  // What the device missed while it was away, and the bridges a device
  // that is back may open again.
  core_.notices().replay_notices(client_id, *device_id);
  core_.bridges_->reconcile_port_bridges();
  core_.broadcast();
}

}  // namespace core
