// This computer's own trust in the account's certificate authority: the
// user may refuse it here, and lift the refusal, whatever the account says.
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

base::Result<void> Core::remove_account_ca_here() {
  base::Result<void> saved;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("remove_account_ca_here");
    auto& stored = inner->store.state();
    stored.account_ca.reset();
    stored.account_ca_refused = true;
    saved = inner->store.save();
  }
  if (!saved) return saved;
  pairing().write_authorized_keys();
  broadcast();
  return {};
}

base::Result<void> Core::trust_account_ca_again() {
  base::Result<void> saved;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("trust_account_ca_again");
    auto& stored = inner->store.state();
    if (!stored.account_ca_refused) return {};
    stored.account_ca_refused = false;
    saved = inner->store.save();
  }
  if (!saved) return saved;
  broadcast();
  return {};
}

}  // namespace core
