// One device of the account the host is bound to, as the account service
// lists it. Its texts and `lastSeenAt` (a signed 64-bit integer) are written
// as null when none; every key is optional when read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/codec/record.hpp"

namespace models {

struct AccountDevice {
  std::optional<std::string> device_id;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::int64_t> last_seen_at;
  bool paired_here = false;
  bool enrolled_here = false;
  bool reachable_here = false;
  std::optional<std::string> ssh_key_fp;

  bool operator==(const AccountDevice&) const = default;
};

}  // namespace models

template <>
struct codec::Describe<models::AccountDevice> {
  using R = models::AccountDevice;
  static constexpr std::string_view name = "AccountDevice";
  static constexpr auto fields = codec::Fields{
      codec::field("deviceId", &R::device_id).or_default().null_if_none(),
      codec::field("name", &R::name).or_default().null_if_none(),
      codec::field("platform", &R::platform).or_default().null_if_none(),
      codec::field("lastSeenAt", &R::last_seen_at).or_default().null_if_none(),
      codec::field("pairedHere", &R::paired_here).or_default(),
      codec::field("enrolledHere", &R::enrolled_here).or_default(),
      codec::field("reachableHere", &R::reachable_here).or_default(),
      codec::field("sshKeyFp", &R::ssh_key_fp).or_default(),
  };
};
