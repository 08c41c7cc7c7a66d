// What the host and the account service exchange about devices: the host's
// declaration of its paired devices with the ids it wants the account's
// word on, the account's device list with the devices it removed or saw
// sign out, and the host's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shared/codec/record.hpp"
#include "shared/models/account_device.hpp"

namespace account_devices {

// One paired device as the host declares it; times in Unix milliseconds.
struct DeviceDeclaration {
  std::string device_id;
  std::optional<std::string> android_id_hash;
  std::optional<std::int64_t> paired_at;
  std::optional<std::int64_t> last_seen_at;

  bool operator==(const DeviceDeclaration&) const = default;
};

// The body of POST "/v1/host/devices".
struct DevicesRequest {
  std::string host_id;
  std::optional<std::string> endpoint_id;
  std::vector<DeviceDeclaration> devices;
  std::vector<std::string> departing;  // left out when empty
};

struct DevicesReply {
  std::vector<models::AccountDevice> devices;
  std::vector<std::string> revoked_device_ids;
  std::vector<std::string> signed_out_device_ids;
  std::optional<std::string> ca_fp;
};

// The body of POST "/v1/host/name".
struct HostNameRequest {
  std::string host_id;
  std::string name;
};

}  // namespace account_devices

template <>
struct codec::Describe<account_devices::DeviceDeclaration> {
  using R = account_devices::DeviceDeclaration;
  static constexpr std::string_view name = "DeviceDeclaration";
  static constexpr auto fields = codec::Fields{
      codec::field("deviceId", &R::device_id),
      codec::field("androidIdHash", &R::android_id_hash),
      codec::field("pairedAt", &R::paired_at),
      codec::field("lastSeenAt", &R::last_seen_at),
  };
};

template <>
struct codec::Describe<account_devices::DevicesRequest> {
  using R = account_devices::DevicesRequest;
  static constexpr std::string_view name = "DevicesRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("hostId", &R::host_id),
      codec::field("endpointId", &R::endpoint_id),
      codec::field("devices", &R::devices),
      codec::field("departing", &R::departing)
          .or_default()
          .skip_if(codec::is_empty<std::vector<std::string>>),
  };
};

template <>
struct codec::Describe<account_devices::DevicesReply> {
  using R = account_devices::DevicesReply;
  static constexpr std::string_view name = "DevicesReply";
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("devices", &R::devices).or_default(),
      codec::field("revokedDeviceIds", &R::revoked_device_ids).or_default(),
      codec::field("signedOutDeviceIds", &R::signed_out_device_ids).or_default(),
      codec::field("caFp", &R::ca_fp),
  };
};

template <>
struct codec::Describe<account_devices::HostNameRequest> {
  using R = account_devices::HostNameRequest;
  static constexpr std::string_view name = "HostNameRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("hostId", &R::host_id),
      codec::field("name", &R::name),
  };
};
