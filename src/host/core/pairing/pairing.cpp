// Who may connect as a device: pairing windows (a one-time token a QR code
// carries), the admission of a client once it paired or signed in, the
// revocation that forgets a device and cuts off its connections, and the
// gate's two files that follow both.
#include "host/core/pairing/pairing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "host/core/account/account.hpp"
#include "host/core/bridges/bridges.hpp"
#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/core/remote_access/lan_route.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/gate/identity.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/messages/server_message.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/pairing.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {
namespace {

namespace server = messages::server;

// How long a pairing window stays open.
constexpr std::chrono::seconds pairing_window_length{300};

// Takes `Inner` by reference, so the caller already holds "desktop state"; the answer can be out
// of date as soon as that lock is released.
bool has_device(const Inner& inner, const std::string& device_id) {
  const auto& devices = inner.store.state().devices;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const store::StoredDevice& d) { return d.device.id == device_id; });
}

}  // namespace

// Looks the device up by the key of the identity, not by an id the client claims. `sign_in` reads
// an empty answer as "not paired" and goes on to the account certificate, if the identity carries
// one.
std::optional<std::string> pairing::Pairing::paired_device_for(const gate::GateIdentity& identity) {
  // A connection the gate admitted by a pairing token is no device yet,
  // whatever key it shows.
  if (identity.pairing) return std::nullopt;
  auto inner = core_.state_->lock();
  const store::StoredDevice* device = inner->store.device_by_key(identity.key);
  if (device == nullptr) return std::nullopt;
  // The id is copied out while the lock is still held, since `device` belongs to the store.
  return device->device.id;
}

// Renders the key list from the store as it stands at the call, so callers change the store first
// and call this after letting go of "desktop state", which is taken again here.
void pairing::Pairing::write_authorized_keys() {
  gate_files::GateFileCopy copy;
  {
    auto inner = core_.state_->lock();
    copy = gate_files_.authorized_keys(inner->store);
  }
  gate_files_.write(copy);
}

void pairing::Pairing::write_pairing_window() {
  const std::int64_t now = core_.clock_->unix_ms();
  gate_files::GateFileCopy copy;
  {
    auto inner = core_.state_->lock();
    copy = gate_files_.pairing_window(inner->pairing_grants, now);
  }
  gate_files_.write(copy);
}

// Fails before any token exists when there is no host key or the gate is not ready. Windows are
// keyed by token, so opening one leaves the earlier ones open.
base::Result<models::PairingPayload> pairing::Pairing::start_pairing() {
  const std::optional<std::string> host_key = core_.remote_access_->gate_host_key();
  const std::uint16_t port = core_.remote_access_->lan_port();
  if (!host_key || !core_.remote_access_->gate_ready()) {
    return base::fail(debug::format(
        "Local pairing is unavailable because this process does not own port {}. Another "
        "Quorvane instance may already be running in the tray. Exit every Quorvane tray "
        "instance, then reopen the latest build.",
        port));
  }
  models::PairingPayload payload;
  payload.pairing_token = random_token(16);
  // The time shown to the device and the one `pair_device` checks come from this single reading. A
  // window opened at 1,000,000 ms is stored with 1,300,000: a pairing at exactly that millisecond
  // still passes the `>=` test, one at 1,300,001 is refused.
  const Clock::Wall expires = core_.clock_->wall() + pairing_window_length;
  payload.expires_at = store::rfc3339(expires);
  {
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope("start_pairing");
    inner->pairing_grants[payload.pairing_token] =
        std::chrono::duration_cast<std::chrono::milliseconds>(expires.time_since_epoch()).count();
    payload.host_id = inner->store.state().host.id;
    payload.host_name = inner->store.state().host.name;
  }
  // The gate's file is written before the payload is returned, so nobody can present the token
  // before the gate has been told of it.
  write_pairing_window();
  payload.endpoint = debug::format("ws://{}:{}", remote_access::lan_route::local_ip(), port);
  payload.local_endpoint = payload.endpoint;
  if (auto overlay = core_.snapshot().overlay) {
    payload.overlay = models::PairingOverlay{overlay->endpoint_id, overlay->relays};
  }
  payload.host_key = *host_key;
  return payload;
}

// A token that is unknown, or that `pair_device` has already used up, erases nothing and the
// gate's file is left as it is.
void pairing::Pairing::end_pairing(const std::string& token) {
  bool removed = false;
  {
    auto inner = core_.state_->lock();
    removed = inner->pairing_grants.erase(token) > 0;
  }
  if (removed) write_pairing_window();
}

// Works from the lasting record outwards: the store first, then the gate's key list, then the live
// connections, and last the account, the push grant and the bridges. Each stage takes its own lock
// and releases it before the next begins.
base::Result<void> pairing::Pairing::revoke_device(const std::string& device_id) {
  // The device that bound the host, or the last one, takes the binding
  // with it.
  bool unbind = false;
  // A later "push.token" with the same grant is refused.
  std::optional<std::string> grant;
  {
    auto inner = core_.state_->lock();
    auto scope = debug::enter_inner_scope("revoke_device");
    // The grant has to be read before the removal below, which drops the record that holds it.
    // Without a grant, both the refusal here and the release further down are skipped.
    for (const auto& d : inner->store.state().devices) {
      if (d.device.id == device_id) grant = d.push_grant;
    }
    if (grant) {
      // A failure here is only reported; the removal goes on.
      if (auto noted = inner->store.refuse_push_grant(*grant); !noted) {
        std::fprintf(stderr, "Quorvane could not note a removed device's push grant: %s\n",
                     noted.error().c_str());
      }
    }
    // On an error nothing further runs: the key list stays as it was and the device's connections
    // stay open.
    if (auto removed = inner->store.revoke_device(device_id); !removed) return removed;
    const store::StoredState& state = inner->store.state();
    // Evaluated after the removal, so an empty list means the device just removed was the last.
    // With one device stored, removing it unbinds a host that has a secret, whichever device
    // `bound_by_device` names.
    unbind = state.network.host_secret &&
             (state.network.bound_by_device == device_id || state.devices.empty());
  }
  // Written before the connections are cut, so that a device reconnecting at once does not find
  // its key still listed.
  write_authorized_keys();
  // From here a sign-in that marks a client for the device finds it gone
  // (`admit_client`); every client marked before now is taken out here.
  std::vector<RemoteClient> removed;
  {
    auto clients = core_.remote_clients().registry().lock();
    for (auto it = clients->begin(); it != clients->end();) {
      if (it->second.device_id == device_id && !it->second.local) {
        // Moved out of the registry so that `cut_off` can send and close after the registry's lock
        // is released. Local clients are passed over even when their device id matches.
        removed.push_back(std::move(it->second));
        it = clients->erase(it);
      } else {
        ++it;
      }
    }
  }
  cut_off(removed);
  debug::log("client", debug::format("device {} revoked; {} connection(s) closed", device_id,
                                     removed.size()));
  if (unbind) core_.account_->forget_binding_telling_account();
  if (grant) {
    // The task gets its own copy of the grant because it may run after this call has returned.
    core_.account_->spawn_account_task(
        [grant = *grant](Core& core) { core.pushes().release_push_grant(grant); });
  }
  core_.bridges_->reconcile_port_bridges();
  core_.broadcast();
  return {};
}

// The mark comes first and the check second, which covers both orders of a concurrent revocation:
// if the device is removed before the check, the check sees it; if after, the scan in
// `revoke_device` finds the mark. Checking first would leave a gap between the two. Also false,
// with nothing sent, when the client has already gone.
bool pairing::Pairing::admit_client(const std::string& client_id, const std::string& device_id) {
  {
    auto clients = core_.remote_clients().registry().lock();
    auto it = clients->find(client_id);
    if (it == clients->end()) return false;
    it->second.device_id = device_id;
    it->second.authenticated = true;
    // Until this is cleared, `paired_device_for` answers none for the connection, even though its
    // key is now stored.
    it->second.identity.pairing = false;
  }
  bool stored = false;
  {
    auto inner = core_.state_->lock();
    stored = has_device(*inner, device_id);
  }
  if (stored) return true;
  std::vector<RemoteClient> removed;
  {
    auto clients = core_.remote_clients().registry().lock();
    auto it = clients->find(client_id);
    // Looked up again because the registry was unlocked in between: `revoke_device` may have taken
    // the client out already, and then `removed` stays empty and `cut_off` does nothing.
    if (it != clients->end() && it->second.device_id == device_id) {
      removed.push_back(std::move(it->second));
      clients->erase(it);
    }
  }
  cut_off(removed);
  return false;
}

// The message goes out before the close signal, so the device is told why its connection ends.
// Either callback may be unset.
void pairing::Pairing::cut_off(const std::vector<RemoteClient>& clients) {
  if (clients.empty()) return;
  const std::string text = messages::write_server_message(server::DeviceRemoved{});
  for (const auto& client : clients) {
    if (client.send) client.send(text);
    if (client.close) client.close();
  }
}

// The test and the refusal share one hold of the lock, so the device cannot change between them. A
// device that needs no refusal counts as success and nothing is written.
base::Result<void> pairing::Pairing::refuse_certificates_for_removal(const std::string& device_id) {
  return core_.with_inner([&](Inner& inner) -> base::Result<void> {
    if (!inner.store.removal_needs_refusal(device_id)) return {};
    return inner.store.refuse_certificates(device_id);
  });
}

}  // namespace core
