// The account verdict: whether a mobile device may come in given the
// account it reports and the host's binding.
#include "host/core/account/account_hold.hpp"

#include <algorithm>

namespace core::account {

namespace account_hold {

// Works only on the values passed in: a present host secret makes the hold, and the verdict then
// weighs the reported account against the binding first and the other paired devices second.
bool should_hold(const store::NetworkState& network) {
  return network.host_secret.has_value();
}

}  // namespace account_hold

AccountVerdict account_verdict(
    const std::optional<std::string>& reported, bool hold, const std::optional<std::string>& bound,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& others,
    bool already_paired) {
  using Kind = AccountVerdict::Kind;
  if (!reported) {
    if (hold) return {Kind::conflict, {}};
    const bool any = std::any_of(others.begin(), others.end(),
                                 [](const auto& other) { return other.second.has_value(); });
    return {any ? Kind::conflict : Kind::admit, {}};
  }
  if (hold && bound) return {*reported == *bound ? Kind::admit : Kind::conflict, {}};
  std::vector<std::string> other_account;
  for (const auto& [id, account] : others) {
    // Devices with no stored account do not count here: reported a against others a, b and none
    // lists only b. Without a hold a paired device then comes in and b goes; otherwise it is a
    // conflict.
    if (account && *account != *reported) other_account.push_back(id);
  }
  if (other_account.empty()) return {Kind::admit, {}};
  if (!hold && already_paired) return {Kind::admit_and_remove, std::move(other_account)};
  return {Kind::conflict, {}};
}

}  // namespace core::account
