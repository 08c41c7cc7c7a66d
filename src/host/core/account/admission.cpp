// The account admission of mobile devices: what is stored and removed
// after an admission, and how a refused device's connections close.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/account_devices/rules.hpp"
#include "host/core/account/account.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/rt/rt.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::account {
namespace {

// Takes a device's reported account through the verdict and carries out what follows.
// admit_account decides and answers a conflict but removes nothing; the ids it returns are revoked
// by settle_admission, which then has ask_account_about note the devices with no stored account.
// State is touched in short blocks under the core's state lock, and sending, revoking and
// broadcasting come after the lock is released. Closing a refused device's connections is a
// separate, delayed task.
constexpr const char* conflict_bound =
    "This computer is on another account. Sign in to that account on this mobile device, or "
    "remove its mobile devices from the computer first.";
constexpr const char* conflict_unbound =
    "This computer is used by another account's mobile devices. Sign in to that account on this "
    "mobile device, or remove those mobile devices from the computer first.";
constexpr const char* conflict_no_account =
    "This computer is used with an account. Sign in to it on this mobile device to connect, or "
    "remove its mobile devices from the computer first.";

// How long a device refused after "device.account" keeps its connections,
// so the refusal reaches it before they close.
constexpr std::chrono::milliseconds device_account_grace{500};

}  // namespace

std::optional<AccountAdmission> Account::admit_account(const std::string& client_id,
                                                       const std::optional<std::string>& request_id,
                                                       const std::string& device_id,
                                                       const std::optional<std::string>& account,
                                                       bool already_paired) {
  AccountVerdict verdict;
  bool hold = false;
  {
    auto inner = core_.state_->lock();
    const store::StoredState& state = inner->store.state();
    hold = account_hold::should_hold(state.network);
    std::vector<std::pair<std::string, std::optional<std::string>>> others;
    for (const store::StoredDevice& d : state.devices) {
      // The device itself is left out, so the account stored for it earlier cannot conflict with
      // the one it reports now.
      if (d.device.id != device_id) others.emplace_back(d.device.id, d.account);
    }
    verdict = account_verdict(account, hold, state.network.bound_account, others, already_paired);
  }
  if (verdict.kind != AccountVerdict::Kind::conflict) {
    return AccountAdmission{std::move(verdict.remove), account.has_value()};
  }
  // The refusal below stands whatever comes of the question: asking only notes the id and, on a
  // bound host, starts a refresh round.
  if (!account && already_paired) {
    std::fprintf(stderr,
                 "Quorvane: the mobile device %s reports no account; asking the account whether "
                 "it signed out.\n",
                 device_id.c_str());
    ask_account_about({device_id});
  }
  const char* message = !account ? conflict_no_account : hold ? conflict_bound : conflict_unbound;
  core_.remote_clients().send_error(client_id, request_id, "ACCOUNT_CONFLICT", message);
  return std::nullopt;
}

void Account::set_device_account(const std::string& device_id,
                                 const std::optional<std::string>& account) {
  base::Result<bool> changed = false;
  {
    auto inner = core_.state_->lock();
    changed = inner->store.set_device_account(device_id, account);
  }
  // Two different tests on one result: an error means the account could not be saved, while a held
  // false means nothing changed and no broadcast is due.
  if (!changed) {
    std::fprintf(stderr, "Quorvane could not save a mobile device's account: %s\n",
                 changed.error().c_str());
    return;
  }
  if (*changed) core_.broadcast();
}

void Account::settle_admission(const std::string& device_id, const AccountAdmission& admission) {
  for (const std::string& id : admission.remove) {
    // A removal that fails is logged and the loop goes on, so one failure does not keep the
    // remaining devices of the other account here.
    if (auto revoked = core_.pairing().revoke_device(id); !revoked) {
      std::fprintf(stderr, "Quorvane could not remove another account's mobile device: %s\n",
                   revoked.error().c_str());
    }
  }
  if (!admission.reported_account) return;
  std::vector<std::string> unsigned_in;
  {
    // Read after the removals. A device whose removal failed is not picked up here either, since
    // the verdict lists only devices that have a stored account.
    auto inner = core_.state_->lock();
    for (const store::StoredDevice& d : inner->store.state().devices) {
      if (d.device.id != device_id && !d.account) unsigned_in.push_back(d.device.id);
    }
  }
  if (unsigned_in.empty()) return;
  std::fprintf(stderr,
               "Quorvane: an account holds this computer now; asking it about %zu mobile "
               "device(s) signed into none: %s.\n",
               unsigned_in.size(), account_devices::joined(unsigned_in).c_str());
  ask_account_about(unsigned_in);
}

void Account::ask_account_about(const std::vector<std::string>& device_ids) {
  base::Result<void> saved;
  bool bound = false;
  {
    auto inner = core_.state_->lock();
    store::NetworkState& network = inner->store.state().network;
    auto& departing = network.departing_devices;
    bool added = false;
    for (const std::string& id : device_ids) {
      // Ids of the wrong form and ids already noted are skipped. When nothing new is left, the
      // method returns without a save or a round, so asking again about a device still noted costs
      // nothing.
      if (!account_devices::is_device_id(id)) continue;
      if (std::find(departing.begin(), departing.end(), id) != departing.end()) continue;
      departing.push_back(id);
      added = true;
    }
    if (!added) return;
    bound = account_hold::should_hold(network);
    saved = inner->store.save();
  }
  if (!saved) {
    std::fprintf(stderr,
                 "Quorvane could not note the mobile devices to ask the account about: %s\n",
                 saved.error().c_str());
    return;
  }
  // Comes after the save, outside the lock. On an unbound host the ids stay noted and no round is
  // started here.
  if (bound) start_refresh_round();
}

void Account::handle_device_account(const std::string& device_id) {
  (void)rt::spawn_blocking([weak = core_.weak_from_this(), clock = core_.clock_, device_id] {
    // The wait holds only the clock and a weak reference, so a pending close does not keep the
    // core alive; if the core is gone afterwards, the task simply ends.
    clock->sleep_for(device_account_grace);
    if (auto core = weak.lock()) core->account().close_device_sockets(device_id);
  });
}

void Account::close_device_sockets(const std::string& device_id) {
  // The close functions are copied under the registry lock and called once it is released, so a
  // signal that leads back to the registry does not meet a lock held here.
  std::vector<std::function<bool()>> signals;
  {
    auto clients = core_.remote_clients().registry().lock();
    for (const auto& [id, client] : *clients) {
      // Local clients are passed over even with a matching device id, and so are clients without a
      // close function, as there is nothing to call.
      if (client.device_id == device_id && !client.local && client.close) {
        signals.push_back(client.close);
      }
    }
  }
  for (const auto& signal : signals) signal();
}

}  // namespace core::account
