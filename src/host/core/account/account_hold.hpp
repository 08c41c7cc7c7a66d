// Whether a mobile device may use this host given the account it reports
// and the host's account binding: the paired devices of one account stay
// together, and while the host is bound only that account's devices come
// in.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/store/state.hpp"

namespace core::account {

namespace account_hold {

// The host holds a host secret: it stays bound to its account.
bool should_hold(const store::NetworkState& network);

}  // namespace account_hold

// What the admission check decided.
struct AccountVerdict {
  enum class Kind { admit, admit_and_remove, conflict };
  Kind kind = Kind::admit;
  // admit_and_remove: the other paired devices of another account.
  std::vector<std::string> remove;

  bool operator==(const AccountVerdict&) const = default;
};

// `others`: every other paired device with its stored account, in stored
// order; `already_paired`: a sign-in or "device.account" rather than a new
// pairing.
AccountVerdict account_verdict(
    const std::optional<std::string>& reported, bool hold, const std::optional<std::string>& bound,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& others,
    bool already_paired);

// An admitted device: the other devices to remove and whether it reported
// an account.
struct AccountAdmission {
  std::vector<std::string> remove;
  bool reported_account = false;
};

}  // namespace core::account
