// One refresh round of the account's device registry, and the binding's
// local end: the host declares its paired devices, asks about the departing
// ones, stores the account's list, revokes what the account removed and
// tells the account its name. No lock is held across a call.
#include <algorithm>
#include <cstdio>

#include "host/account_devices/rules.hpp"
#include "host/core/account/account.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/core/pairing/pairing.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::account {
namespace {

// Stores one pass's result (under "desktop state").
void save_account_state(store::DesktopStore& store, const account_devices::DevicesReply& reply,
                        const std::vector<std::string>& sent,
                        const std::vector<std::string>& confirmed,
                        const std::vector<std::string>& departed) {
  // A reference into the live state, not a copy: the lists below are worked out from the old
  // network state, so that must happen before the new one is moved in.
  const store::StoredState& state = store.state();
  const std::vector<std::string> forget =
      account_devices::refusals_no_longer_needed(state.refused_certificates, reply.devices);
  store::NetworkState network = state.network;
  // Built from the old departing list and from what this pass sent, had confirmed and found gone,
  // along with the account's new list.
  network.departing_devices = account_devices::next_departing({
      .current = state.network.departing_devices,
      .sent = sent,
      .departed = departed,
      .confirmed = confirmed,
      .listed = reply.devices,
      .state = state,
  });
  network.account_devices = reply.devices;
  store.state().network = std::move(network);
  // A failed save is only logged: the new lists are already in memory, and the refusals are still
  // cleared below.
  if (auto saved = store.save(); !saved) {
    std::fprintf(stderr, "Quorvane could not save its account state: %s\n", saved.error().c_str());
  }
  auto forgotten = store.forget_refusals(forget);
  if (!forgotten) {
    std::fprintf(stderr, "Quorvane could not clear certificate refusals: %s\n",
                 forgotten.error().c_str());
  } else if (*forgotten > 0) {
    std::fprintf(stderr,
                 "Quorvane cleared %zu certificate refusal(s) for phones the account no longer "
                 "lists.\n",
                 *forgotten);
  }
}

}  // namespace

// The value is copied out under the lock, so the caller can use it after the lock is released;
// none means no binding is held.
std::optional<std::string> Account::host_secret() {
  auto inner = core_.state_->lock();
  return inner->store.state().network.host_secret;
}

std::optional<std::string> Account::endpoint_id() {
  auto inner = core_.state_->lock();
  return inner->store.state().network.endpoint_id;
}

// The result can be dropped because refresh_account logs its own failures.
void Account::start_refresh_round() {
  spawn_account_task([](Core& core) { (void)core.account().refresh_account(); });
}

// None means either that no secret is held, so nothing was asked, or that the registry passes went
// through. A failure to tell the name is logged but not returned.
std::optional<provisioning::ControlPlaneError> Account::refresh_account() {
  const std::optional<std::string> secret = host_secret();
  if (!secret) return std::nullopt;
  std::string host_id;
  {
    auto inner = core_.state_->lock();
    host_id = inner->store.state().host.id;
  }
  const std::string& ca_file = core_.options_->account_ca_file;

  // The registry: a second pass asks at once about devices the first found
  // gone from the account's list.
  std::optional<provisioning::ControlPlaneError> failure;
  for (int pass = 0; pass < 2; ++pass) {
    account_devices::DevicesRequest request;
    request.host_id = host_id;
    {
      auto inner = core_.state_->lock();
      const store::StoredState& state = inner->store.state();
      request.devices = account_devices::declarations_for(state);
      // Unreadable ids are skipped without using up a place. Once kMaxListed ids are taken, the
      // rest stay out of this request but remain in the stored list.
      for (const std::string& id : state.network.departing_devices) {
        if (request.departing.size() == account_devices::kMaxListed) break;
        if (account_devices::is_device_id(id)) request.departing.push_back(id);
      }
    }
    request.endpoint_id = endpoint_id();
    auto reply = account_devices::report_devices(request, *secret, {ca_file});
    if (!reply && !request.departing.empty() && provisioning::refused_as_invalid(reply.error())) {
      // The service may refuse an id it cannot read; the registry itself
      // must still go through.
      request.departing.clear();
      // The request itself was cleared, so the steps below see that nothing was asked:
      // confirmations are matched against an empty list, and the save gets an empty `sent`.
      reply = account_devices::report_devices(request, *secret, {ca_file});
    }
    // Whatever an earlier pass stored and revoked stays in force; only the rest of the round is
    // given up.
    if (!reply) {
      failure = reply.error();
      break;
    }
    std::vector<std::string> departed;
    {
      // The comparison needs the list stored by the previous pass, so it has to come before
      // save_account_state overwrites that list with the reply.
      auto inner = core_.state_->lock();
      departed = account_devices::departed_device_ids(inner->store.state().network.account_devices,
                                                      reply->devices);
    }
    for (const std::string& id : departed) {
      std::fprintf(stderr,
                   "Quorvane: the account no longer lists the mobile device %s; asking it to "
                   "confirm.\n",
                   id.c_str());
    }
    const std::vector<std::string> confirmed =
        account_devices::confirmed_signed_out(request.departing, reply->signed_out_device_ids);
    for (const std::string& id : confirmed) {
      std::fprintf(stderr, "Quorvane: the account confirms the mobile device %s signed out.\n",
                   id.c_str());
    }
    {
      // Stored before the revocations, in a block of its own so that the lock is released when
      // apply_account_report runs.
      auto inner = core_.state_->lock();
      save_account_state(inner->store, *reply, request.departing, confirmed, departed);
    }
    // A confirmed sign-out is handled like a removal by the account: both kinds of id go into one
    // report.
    std::vector<std::string> revoked = reply->revoked_device_ids;
    revoked.insert(revoked.end(), confirmed.begin(), confirmed.end());
    apply_account_report(revoked, reply->ca_fp);
    // With A and B stored and only A in the reply, B is departed and a second pass runs. That pass
    // compares with the list just stored, A alone, so B does not count as departed again.
    if (departed.empty()) break;
  }

  if (!failure) {
    account_devices::HostNameRequest named{host_id, {}};
    bool tell = false;
    {
      auto inner = core_.state_->lock();
      const store::StoredState& state = inner->store.state();
      named.name = state.host.name;
      // An unset reported name differs from any name, even an empty one, so a computer that has
      // told the account nothing yet does so here.
      tell = state.network.reported_host_name != state.host.name;
    }
    if (tell) {
      auto told = provisioning::call<codec::JsonTree>("/v1/host/name", named, *secret, {ca_file});
      if (told) {
        base::Result<void> noted;
        {
          auto inner = core_.state_->lock();
          // Notes the name that was sent, not the current one: if the computer is renamed during
          // the call, the two differ and the next round tells the account again.
          noted = inner->store.set_reported_host_name(named.name);
        }
        if (!noted) {
          std::fprintf(stderr, "Quorvane could not note the name the account has: %s\n",
                       noted.error().c_str());
        }
      } else {
        // The noted name stays as it was, so the next round that gets this far tries again.
        std::fprintf(stderr, "Quorvane could not tell the account its name: %s\n",
                     told.error().display().c_str());
      }
    }
  } else if (failure->as<provisioning::ControlPlaneError::SecretRejected>() ||
             failure->as<provisioning::ControlPlaneError::Denied>()) {
    // Only these two errors count as the loss of the binding; any other failure, such as an
    // unreachable service, keeps the binding and the devices.
    leave_account();
  } else {
    std::fprintf(stderr, "Quorvane could not refresh the account's devices: %s\n",
                 failure->display().c_str());
  }
  // A binding won or lost changes what the node is told; it is checked now
  // rather than at its next turn.
  core_.overlay().ensure_overlay_node();
  core_.broadcast();
  return failure;
}

// Clears the binding's fields on a copy and puts it back whole, so the rest of the network state,
// such as the endpoint id, survives. If the save fails, the binding is still gone from memory.
void Account::drop_account_binding() {
  base::Result<void> saved;
  {
    auto inner = core_.state_->lock();
    store::NetworkState network = inner->store.state().network;
    network.host_secret.reset();
    network.bound_by_device.reset();
    network.bound_account.reset();
    network.reported_host_name.reset();
    network.account_devices.clear();
    network.departing_devices.clear();
    inner->store.state().network = std::move(network);
    saved = inner->store.save();
  }
  if (!saved) {
    std::fprintf(stderr, "Quorvane could not drop its account binding: %s\n",
                 saved.error().c_str());
  }
}

void Account::leave_account() {
  std::vector<std::string> ids;
  {
    auto inner = core_.state_->lock();
    const store::StoredState& state = inner->store.state();
    std::optional<std::string> account = state.network.bound_account;
    // With no account recorded for the binding, the account of the device that made it is used
    // instead.
    if (!account && state.network.bound_by_device) {
      account = inner->store.device_account(*state.network.bound_by_device);
    }
    // Without this check, an unknown account would equal the empty account of devices signed into
    // none, and those would be removed too.
    if (account) {
      for (const store::StoredDevice& d : state.devices) {
        if (d.account == account) ids.push_back(d.device.id);
      }
    }
  }
  std::fprintf(stderr,
               "Quorvane: the account no longer has this computer; dropping its binding and %zu "
               "mobile device(s) of that account: %s.\n",
               ids.size(), account_devices::joined(ids).c_str());
  // The ids had to be collected before this call, which clears the fields that identify the
  // account.
  drop_account_binding();
  for (const std::string& id : ids) {
    // One failed removal is logged and the loop goes on to the remaining devices.
    if (auto revoked = core_.pairing().revoke_device(id); !revoked) {
      std::fprintf(stderr,
                   "Quorvane could not remove a mobile device of the account that removed this "
                   "computer: %s\n",
                   revoked.error().c_str());
    }
  }
}

}  // namespace core::account
