// What a signed-in device may change about this computer's account: it
// sends the account's key to trust, or a bind code that binds this computer
// to the account. Each refusal answers the client alone.
#include <optional>
#include <string>
#include <utility>

#include "host/core/account/account.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "shared/store/account_ca.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::account {
namespace {

constexpr const char* already_bound =
    "This computer already belongs to an account. Remove it from that account first.";
constexpr const char* account_ca_refused =
    "This computer stopped trusting the account key. Trust it again in its Devices list, or "
    "pair this phone by its QR.";

}  // namespace

// Reads the hold and the device's account under one lock, then answers or hands the claim on with
// the lock released. The account travels inside the claim as it stood at that moment.
void Account::request_host_bind(const std::string& client_id,
                                const std::optional<std::string>& request_id,
                                const std::string& bind_code, const std::string& device_id) {
  bool hold = false;
  std::optional<std::string> device_account;
  {
    auto inner = core_.state_->lock();
    hold = account_hold::should_hold(inner->store.state().network);
    device_account = inner->store.device_account(device_id);
  }
  if (hold)
    return core_.remote_clients().send_error(client_id, request_id, "BIND_DENIED", already_bound);
  handle_host_bind(
      HostBindClaim{client_id, request_id, bind_code, device_id, std::move(device_account)});
}

base::Result<void, Account::AccountCaRefusal> Account::trust_account_ca(
    const store::PublicKey& key, const std::string& device_id) {
  base::Result<bool> changed = false;
  {
    auto inner = core_.state_->lock();
    // Checked under the same lock that stores the key, so a refusal made by the user cannot slip
    // in between the check and the write.
    if (inner->store.state().account_ca_refused) {
      changed = base::fail(std::string(account_ca_refused));
    } else {
      changed = inner->store.set_account_ca(key, device_id);
    }
  }
  if (!changed) {
    // The user's refusal is told apart from a store failure by its text, so both places must use
    // the same constant.
    const bool refused = changed.error() == account_ca_refused;
    return AccountCaRefusal{refused, changed.error()};
  }
  // When the store reports no change, the call still succeeds, but the authorized keys are not
  // rewritten and nothing is broadcast.
  if (*changed) {
    core_.pairing().write_authorized_keys();
    core_.broadcast();
  }
  return {};
}

}  // namespace core::account
