// The host's binding to an account: redeeming a device's bind code, giving
// the binding up and telling the account, the unbind still to be told, what
// the host does about the account when remote access starts, and the
// registry refresher.
#include <cstdio>

#include "host/core/account/account.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/messages/server_message.hpp"
#include "host/provisioning/bind_records.hpp"
#include "host/provisioning/call.hpp"
#include "host/rt/rt.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/security/thread_state.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::account {
namespace {

namespace server = messages::server;
using provisioning::ControlPlaneError;

// Takes the host into an account's binding and out of it again. Redeeming a bind code yields the
// host secret, stored with the account and device the code came from; giving the binding up clears
// it and then notes the old secret, which is still needed to tell the account. resume_remote_node
// picks up what an earlier run left and starts the periodic rounds. The service calls run with no
// lock held, so state is taken afresh under the lock once a reply is in.
constexpr const char* bind_code_refused =
    "That code has expired or was already used. Try again from the mobile device.";
constexpr const char* bind_too_old = "Update the desktop app to add it to your account.";
constexpr const char* bind_unreachable =
    "The desktop could not reach the account service. Remote access over the public relays is "
    "still available.";

constexpr std::chrono::seconds registry_period{300};

// Only two kinds of error get a sentence of their own. The rest read as unreachable, which
// includes the invalid host secret that redeem_bind_code turns into an error.
const char* bind_failure_message(const ControlPlaneError& error) {
  if (error.as<ControlPlaneError::SecretRejected>()) return bind_code_refused;
  if (error.as<ControlPlaneError::TooOld>()) return bind_too_old;
  return bind_unreachable;
}

}  // namespace

void Account::handle_host_bind(HostBindClaim claim) {
  spawn_account_task(
      [claim = std::move(claim)](Core& core) { core.account().redeem_bind_code(claim); });
}

void Account::redeem_bind_code(const HostBindClaim& claim) {
  provisioning::RedeemRequest request;
  {
    auto inner = core_.state_->lock();
    request.host_id = inner->store.state().host.id;
  }
  request.endpoint_id = endpoint_id();
  request.bind_code = claim.bind_code;
  auto reply = provisioning::call<provisioning::RedeemReply>(
      "/v1/host/redeem", request, std::nullopt, {core_.options_->account_ca_file});
  // A secret that fails the form check is made an error here, so it leaves by the same path as a
  // failed call and nothing is stored.
  if (reply && !provisioning::is_host_secret(reply->host_secret)) {
    reply = ControlPlaneError::other("the control plane returned an invalid host secret");
  }
  if (!reply) {
    std::fprintf(stderr, "Quorvane could not redeem a bind code: %s\n",
                 reply.error().display().c_str());
    return core_.remote_clients().send_error(claim.client_id, claim.request_id, "BIND_FAILED",
                                             bind_failure_message(reply.error()));
  }
  base::Result<void> saved;
  {
    auto inner = core_.state_->lock();
    // Copied after the call rather than before it, so changes made to the network state during the
    // wait are kept. Fields not set below carry over as they are.
    store::NetworkState network = inner->store.state().network;
    network.host_secret = std::move(reply->host_secret);
    // Another account's list means nothing to this one.
    if (network.bound_account != claim.device_account) network.account_devices.clear();
    network.bound_account = claim.device_account;
    network.bound_by_device = claim.device_id;
    network.reported_host_name.reset();
    // The new binding cancels an unbind still noted from an older one; left in place, the next
    // start of remote access would send it for this same host id.
    network.pending_unbind.reset();
    inner->store.state().network = std::move(network);
    saved = inner->store.save();
  }
  if (!saved) {
    std::fprintf(stderr, "Quorvane could not save its account binding: %s\n",
                 saved.error().c_str());
  }
  core_.remote_clients().send_to_client(claim.client_id,
                                        server::HostBindAccepted{claim.request_id.value_or("")});
  core_.overlay().ensure_overlay_node();
  core_.broadcast();
  start_refresh_round();
}

void Account::forget_binding_telling_account() {
  std::string host_id;
  {
    auto inner = core_.state_->lock();
    host_id = inner->store.state().host.id;
  }
  // The secret has to be read before the binding is dropped, because the unbind call is made with
  // it. Without a secret the method ends after the drop, with nothing to tell.
  const std::optional<std::string> secret = host_secret();
  drop_account_binding();
  if (!secret) return;
  base::Result<void> noted;
  {
    auto inner = core_.state_->lock();
    // Saved before the task starts, so if the host ends before the account answers,
    // resume_remote_node finds the note on the next start.
    inner->store.state().network.pending_unbind = secret;
    noted = inner->store.save();
  }
  if (!noted) {
    std::fprintf(stderr, "Quorvane could not note an unbind still to tell the account: %s\n",
                 noted.error().c_str());
  }
  // The note stays after a success too: the next start of remote access
  // settles it, so an answer lost on the way is no loss.
  spawn_account_task([host_id, secret = *secret, ca_file = core_.options_->account_ca_file](Core&) {
    // Works from captured copies, since the binding this secret came from is already cleared in
    // the state.
    auto told = provisioning::call<codec::JsonTree>(
        "/v1/host/unbind", provisioning::UnbindRequest{host_id}, secret, {ca_file});
    if (!told) {
      std::fprintf(stderr, "Quorvane could not tell the account it dropped its binding: %s\n",
                   told.error().display().c_str());
    }
  });
}

void Account::settle_pending_unbind(const std::string& secret) {
  std::string host_id;
  {
    auto inner = core_.state_->lock();
    host_id = inner->store.state().host.id;
  }
  auto told =
      provisioning::call<codec::JsonTree>("/v1/host/unbind", provisioning::UnbindRequest{host_id},
                                          secret, {core_.options_->account_ca_file});
  // A rejected secret counts as settled, since sending the same secret again would gain nothing.
  // Other failures leave the note for the next start of remote access.
  if (!told && !told.error().as<ControlPlaneError::SecretRejected>()) {
    std::fprintf(stderr, "Quorvane could not tell the account it dropped its binding: %s\n",
                 told.error().display().c_str());
    return;
  }
  base::Result<void> cleared;
  {
    auto inner = core_.state_->lock();
    auto& pending = inner->store.state().network.pending_unbind;
    // The note can change while the call blocks: a new binding clears it and another unbind
    // replaces it. If s1 was settled but s2 is noted now, s2 stays.
    if (pending != secret) return;
    pending.reset();
    cleared = inner->store.save();
  }
  if (!cleared) {
    std::fprintf(stderr, "Quorvane could not clear a settled unbind: %s\n",
                 cleared.error().c_str());
  }
}

void Account::resume_remote_node() {
  bool orphaned = false;
  std::optional<std::string> pending;
  {
    auto inner = core_.state_->lock();
    const store::StoredState& state = inner->store.state();
    // Orphaned means a host secret with no paired device left. Both values are read before the
    // binding is given up, since that writes a pending unbind of its own, which would otherwise be
    // sent by two tasks.
    orphaned = state.network.host_secret && state.devices.empty();
    pending = state.network.pending_unbind;
  }
  if (orphaned) forget_binding_telling_account();
  // The unbind noted by an earlier run; one just noted is being told now.
  if (pending) {
    spawn_account_task(
        [secret = *pending](Core& core) { core.account().settle_pending_unbind(secret); });
  }
  start_refresh_round();
  start_registry_refresher();
  core_.overlay().start_overlay_supervisor();
}

void Account::start_registry_refresher() {
  // The exchange lets just one caller past, even when two arrive at the same time, so two loops
  // cannot run side by side.
  if (registry_refresher_started_.exchange(true)) return;
  (void)rt::spawn_blocking([weak = core_.weak_from_this(), clock = core_.clock_] {
    for (;;) {
      clock->sleep_for(registry_period);
      // The strong reference is taken after the sleep and dropped at the end of each turn, so the
      // idle wait does not keep the core alive. A stopping core is noticed when the sleep returns.
      auto core = weak.lock();
      if (!core || core->stopping_.load()) return;
      bool due = false;
      core->with_inner([&](Inner& inner) {
        const store::StoredState& state = inner.store.state();
        due = state.network.host_secret && !state.devices.empty();
      });
      // The answer to whether a round is due was copied out above, so this blocking call runs
      // outside with_inner. A failed round needs no handling: the next period tries again.
      if (due) (void)core->account().refresh_account();
      // This loop does not go through spawn_account_task, whose tasks release the thread state
      // when they end, so each turn does it here.
      security::release_thread_state();
    }
  });
}

}  // namespace core::account
