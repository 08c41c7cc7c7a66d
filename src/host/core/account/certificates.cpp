// The account certificate authority on this computer: admitting a phone by
// its account certificate, applying the account's report of removed
// devices and of its CA, and forgetting the CA.
#include <algorithm>
#include <cstdio>

#include "host/core/account/account.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/messages/read_auth.hpp"
#include "host/messages/server_message.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/host_name.hpp"

namespace core::account {
namespace {

// Admits a phone by its account certificate and applies what the account reports back. A claim is
// judged against the stored list of account devices; if that refuses it, a refresh may bring a
// newer list and the claim is judged once more, before the phone is stored and its held sign-in
// runs. In the other direction, a report revokes paired devices here and drops a CA that no longer
// matches. The state lock is released before refreshing, revoking or rewriting the gate's keys.
constexpr const char* certificate_denied = "CERTIFICATE_DENIED";
constexpr const char* certificate_unverified = "CERTIFICATE_UNVERIFIED";
constexpr const char* unlisted =
    "Your account does not list this phone with this key. Sign in again, or scan the desktop's QR.";
constexpr const char* unbound =
    "This desktop is not on your account. Scan the desktop's QR to pair this phone.";
constexpr const char* unverified =
    "The desktop could not check your account just now. It will try again.";

// The device a certificate admits, or the refusal to send.
struct CertificateDecision {
  std::optional<models::AuthorizedDevice> admit;
  const char* message = nullptr;
};

// Reads the state by reference, so the caller holds the state lock during the call; the device
// returned is a copy and may be used after the lock is gone.
CertificateDecision certificate_decision(const store::StoredState& state,
                                         const CertificateClaim& claim, const std::string& now) {
  if (!state.network.host_secret) return {std::nullopt, unbound};
  const auto& listed = state.network.account_devices;
  auto entry = std::find_if(listed.begin(), listed.end(), [&](const models::AccountDevice& d) {
    // Id and key must match in the same entry: a listed phone that comes with a different key is
    // refused until the account's list carries that key.
    return d.device_id == claim.certificate.device_id && d.ssh_key_fp == claim.fingerprint;
  });
  if (entry == listed.end()) return {std::nullopt, unlisted};
  models::AuthorizedDevice device;
  device.id = claim.certificate.device_id;
  // The certificate's name wins if cleaning leaves one, then a non-empty listed name, then the
  // fixed text. With no usable certificate name and "Kitchen phone" listed, the device is called
  // "Kitchen phone".
  if (auto name = store::host_name::clean_device_name(claim.certificate.name)) {
    device.name = std::move(*name);
  } else if (entry->name && !entry->name->empty()) {
    device.name = *entry->name;
  } else {
    device.name = "Mobile device";
  }
  device.platform = entry->platform.value_or("android");
  device.added_at = now;
  device.last_seen_at = now;
  device.key_fingerprint = claim.fingerprint;
  device.via = "certificate";
  return {std::move(device), nullptr};
}

}  // namespace

void Account::clear_account_ca() {
  bool removed = false;
  {
    auto inner = core_.state_->lock();
    auto cleared = inner->store.clear_account_ca();
    // A failed clear counts as nothing removed, so the gate's keys are left alone and no broadcast
    // goes out.
    removed = cleared && *cleared;
  }
  if (!removed) return;
  core_.pairing().write_authorized_keys();
  core_.broadcast();
}

void Account::apply_account_report(const std::vector<std::string>& revoked,
                                   const std::optional<std::string>& ca_fingerprint) {
  std::vector<std::string> kept;
  bool forget_ca = false;
  {
    auto inner = core_.state_->lock();
    const store::StoredState& state = inner->store.state();
    for (const std::string& id : revoked) {
      const bool paired =
          std::any_of(state.devices.begin(), state.devices.end(),
                      [&](const store::StoredDevice& d) { return d.device.id == id; });
      // Ids not paired here and repeats are dropped: a report of a, a, b with only a paired leaves
      // just a.
      if (paired && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
    }
    // A report without a fingerprint forgets a stored CA just as a different one does. The
    // decision is made here under the lock and acted on last, as clear_account_ca takes that lock
    // itself.
    forget_ca =
        state.account_ca && (!ca_fingerprint || *ca_fingerprint != state.account_ca->fingerprint);
  }
  for (const std::string& id : kept) {
    std::fprintf(stderr,
                 "Quorvane: the account removed the mobile device %s; revoking it here too.\n",
                 id.c_str());
    base::Result<void> kept_bound;
    {
      auto inner = core_.state_->lock();
      store::StoredState& state = inner->store.state();
      // Looked up afresh for each id because earlier turns shrink the list. With a and b paired
      // and both reported, a still sees b; once a is revoked, b sees no other device and
      // bound_by_device is left as it is.
      const bool others =
          std::any_of(state.devices.begin(), state.devices.end(),
                      [&](const store::StoredDevice& d) { return d.device.id != id; });
      // With other devices left the host stays bound once the device that
      // bound it is gone.
      if (others && state.network.bound_by_device == id) {
        state.network.bound_by_device.reset();
        kept_bound = inner->store.save();
      }
    }
    if (!kept_bound) {
      std::fprintf(stderr, "Quorvane could not revoke a mobile device the account removed: %s\n",
                   kept_bound.error().c_str());
      // Skips the revocation of this device only; the remaining ids are still handled.
      continue;
    }
    if (auto done = core_.pairing().revoke_device(id); !done) {
      std::fprintf(stderr, "Quorvane could not revoke a mobile device the account removed: %s\n",
                   done.error().c_str());
    }
  }
  if (forget_ca) clear_account_ca();
}

void Account::admit_certificate(CertificateClaim claim) {
  spawn_account_task(
      [claim = std::move(claim)](Core& core) { core.account().settle_certificate(claim); });
}

void Account::settle_certificate(const CertificateClaim& claim) {
  // Takes the lock on each call and lets it go on return, so the blocking refresh between two
  // calls runs unlocked and the second call sees the list it brought.
  const auto decide = [&] {
    auto inner = core_.state_->lock();
    return certificate_decision(inner->store.state(), claim, store::rfc3339(core_.clock().wall()));
  };
  CertificateDecision decision = decide();
  const char* code = certificate_denied;
  // The gate is asked only after a refusal, so a phone the stored list already admits does not
  // draw on it. When the gate says no, the first refusal stands. On an unbound host the refresh
  // reports no error and the second decision is again the unbound one.
  if (!decision.admit && refresh_gate_.allow(claim.certificate.device_id, core_.clock().now())) {
    if (auto failed = refresh_account()) {
      // With the refresh failed, the stored list may be out of date, so the phone is told to
      // expect another try instead of a denial.
      code = certificate_unverified;
      decision.message = unverified;
    } else {
      decision = decide();
    }
  }
  if (!decision.admit) {
    return core_.remote_clients().send_error(claim.client_id, claim.request_id, code,
                                             decision.message);
  }
  base::Result<void> stored;
  {
    auto inner = core_.state_->lock();
    stored = inner->store.admit_certificate_device(
        std::move(*decision.admit), store::PublicKey{claim.public_key, claim.fingerprint});
  }
  if (!stored) {
    std::fprintf(stderr, "Quorvane could not admit a phone by its certificate: %s\n",
                 stored.error().c_str());
    // The phone was entitled to come in and only the saving failed, so it gets the answer that
    // promises another try, not the denial.
    return core_.remote_clients().send_error(claim.client_id, claim.request_id,
                                             certificate_unverified, unverified);
  }
  // The gate's keys are rewritten even if the client has left in the meantime, because the device
  // is stored by now and can connect again with its key.
  core_.pairing().write_authorized_keys();
  bool present = false;
  {
    auto clients = core_.remote_clients().registry().lock();
    // Looked up by id again, since the connection may have closed while the task was blocked. Its
    // certificate and pairing marks are cleared before the sign-in below runs.
    if (auto it = clients->find(claim.client_id); it != clients->end()) {
      it->second.identity.certificate.reset();
      it->second.identity.pairing = false;
      present = true;
    }
  }
  // The device is paired now: its sign-in runs as any paired device's. It
  // goes straight to the sign-in, past the link's mark: that mark may have
  // been set while this task ran, and it stays to keep the same sign-in
  // sent again over the socket from running twice.
  if (!present) return;
  // Runs after the registry lock is released. The claim holds only the raw text, so it is parsed
  // again for sign_in, which takes both forms.
  if (const auto auth = messages::read_auth(claim.text)) {
    core_.pairing().sign_in(claim.client_id, *auth, claim.text, true);
  }
}

}  // namespace core::account
