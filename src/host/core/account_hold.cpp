// The account admission of mobile devices: the verdict, what is stored and
// removed after an admission, and how a refused device's connections close.
#include "host/core/account_hold.hpp"

#include <algorithm>
#include <cstdio>

#include "host/account_devices/rules.hpp"
#include "host/core/core.hpp"
#include "host/rt/rt.hpp"

namespace core {
namespace {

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

namespace account_hold {

// The secret alone decides: a computer can be held while its bound account is still unrecorded, a
// case account_verdict handles separately.
bool should_hold(const store::NetworkState& network) {
  return network.host_secret.has_value();
}

}  // namespace account_hold

// Decides from its arguments alone, without locks or side effects. `others` must leave out the
// reporting device, or its own earlier account could count against it.
AccountVerdict account_verdict(
    const std::optional<std::string>& reported, bool hold, const std::optional<std::string>& bound,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& others,
    bool already_paired) {
  using Kind = AccountVerdict::Kind;
  // A device without an account is admitted only while the computer is unbound and no other device
  // has an account.
  if (!reported) {
    if (hold) return {Kind::conflict, {}};
    const bool any = std::any_of(others.begin(), others.end(),
                                 [](const auto& other) { return other.second.has_value(); });
    return {any ? Kind::conflict : Kind::admit, {}};
  }
  // With a known bound account the other devices do not matter. A hold without one falls through
  // to the comparison below.
  if (hold && bound) return {*reported == *bound ? Kind::admit : Kind::conflict, {}};
  std::vector<std::string> other_account;
  for (const auto& [id, account] : others) {
    // Devices signed into no account do not conflict with the reported one.
    if (account && *account != *reported) other_account.push_back(id);
  }
  if (other_account.empty()) return {Kind::admit, {}};
  // Say the computer is unbound, Q is on "a", R is on none and P reports "b". If P is already
  // paired, it is admitted and Q is listed for removal; if P is new, it gets a conflict. A held
  // computer also gives a conflict here.
  if (!hold && already_paired) return {Kind::admit_and_remove, std::move(other_account)};
  return {Kind::conflict, {}};
}

// Computes the verdict from one consistent view under the lock and acts on it afterwards. On a
// conflict the client has already been sent its error when none is returned; on admission the
// removals are only listed, and settle_admission carries them out.
std::optional<AccountAdmission> Core::admit_account(const std::string& client_id,
                                                    const std::optional<std::string>& request_id,
                                                    const std::string& device_id,
                                                    const std::optional<std::string>& account,
                                                    bool already_paired) {
  AccountVerdict verdict;
  bool hold = false;
  {
    auto inner = state_.lock();
    const store::StoredState& state = inner->store.state();
    hold = account_hold::should_hold(state.network);
    std::vector<std::pair<std::string, std::optional<std::string>>> others;
    for (const store::StoredDevice& d : state.devices) {
      if (d.device.id != device_id) others.emplace_back(d.device.id, d.account);
    }
    verdict = account_verdict(account, hold, state.network.bound_account, others, already_paired);
  }
  if (verdict.kind != AccountVerdict::Kind::conflict) {
    return AccountAdmission{std::move(verdict.remove), account.has_value()};
  }
  // Only a paired device is asked about: its missing account may mean that it signed out. The
  // refusal below is sent either way.
  if (!account && already_paired) {
    std::fprintf(stderr,
                 "Quorvane: the mobile device %s reports no account; asking the account whether "
                 "it signed out.\n",
                 device_id.c_str());
    ask_account_about({device_id});
  }
  // The missing account is tested first, so a device without one gets that message whether or not
  // the computer is held.
  const char* message = !account ? conflict_no_account : hold ? conflict_bound : conflict_unbound;
  send_error(client_id, request_id, "ACCOUNT_CONFLICT", message);
  return std::nullopt;
}

void Core::set_device_account(const std::string& device_id,
                              const std::optional<std::string>& account) {
  base::Result<bool> changed = false;
  {
    auto inner = state_.lock();
    changed = inner->store.set_device_account(device_id, account);
  }
  if (!changed) {
    std::fprintf(stderr, "Quorvane could not save a mobile device's account: %s\n",
                 changed.error().c_str());
    return;
  }
  // An unchanged account causes no broadcast, so repeated reports of it stay quiet.
  if (*changed) broadcast();
}

// Carries out the removals of an admission, then asks about the other devices signed into no
// account. A failed removal is logged and does not stop the rest.
void Core::settle_admission(const std::string& device_id, const AccountAdmission& admission) {
  for (const std::string& id : admission.remove) {
    if (auto revoked = revoke_device(id); !revoked) {
      std::fprintf(stderr, "Quorvane could not remove another account's mobile device: %s\n",
                   revoked.error().c_str());
    }
  }
  // An admission without an account gives no reason to question the other devices.
  if (!admission.reported_account) return;
  std::vector<std::string> unsigned_in;
  {
    auto inner = state_.lock();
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

// Adds the ids to the stored departing list, which refresh_account reads when it builds its
// request. Unreadable ids and ids already listed are skipped.
void Core::ask_account_about(const std::vector<std::string>& device_ids) {
  base::Result<void> saved;
  bool bound = false;
  {
    auto inner = state_.lock();
    store::NetworkState& network = inner->store.state().network;
    auto& departing = network.departing_devices;
    bool added = false;
    for (const std::string& id : device_ids) {
      if (!account_devices::is_device_id(id)) continue;
      if (std::find(departing.begin(), departing.end(), id) != departing.end()) continue;
      departing.push_back(id);
      added = true;
    }
    // With nothing new there is neither a save nor a round, so repeated reports about a listed
    // device do not start one each time.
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
  // On an unbound computer the ids are only noted, since a round without a secret would return at
  // once.
  if (bound) start_refresh_round();
}

void Core::handle_device_account(const std::string& device_id) {
  (void)rt::spawn_blocking([weak = weak_from_this(), clock = clock_, device_id] {
    // The wait runs on a blocking task that holds only a weak pointer, so it does not keep Core
    // alive; if Core is gone by then, nothing is closed.
    clock->sleep_for(device_account_grace);
    if (auto core = weak.lock()) core->close_device_sockets(device_id);
  });
}

// Copies the close functions under the clients lock and calls them after its release, so a close
// may take that lock itself. Local clients and those without a close function are passed over.
void Core::close_device_sockets(const std::string& device_id) {
  std::vector<std::function<bool()>> signals;
  {
    auto clients = clients_.lock();
    for (const auto& [id, client] : *clients) {
      if (client.device_id == device_id && !client.local && client.close) {
        signals.push_back(client.close);
      }
    }
  }
  for (const auto& signal : signals) signal();
}

}  // namespace core
