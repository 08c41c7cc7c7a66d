// Paired mobile devices: the public record clients see (AuthorizedDevice,
// flattened into the stored device of the state file) and the identity a
// device presents when it pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"
#include "shared/models/port_bridge.hpp"

namespace models {

struct AuthorizedDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::string added_at;      // RFC 3339, UTC
  std::string last_seen_at;  // RFC 3339, UTC
  // Situational: set when a snapshot is built; the stored copy keeps what was
  // last written.
  bool online = false;
  bool account_bound = false;
  bool push_ready = false;
  std::vector<std::string> viewing_session_ids;
  DevicePortBridging port_bridging;
  std::string key_fingerprint;     // empty: no known fingerprint
  std::optional<std::string> via;  // "certificate" for a device admitted by its account certificate

  bool operator==(const AuthorizedDevice&) const = default;
};

struct DeviceIdentity {
  std::string id;  // chosen by the device
  std::string name;
  std::string platform;

  bool operator==(const DeviceIdentity&) const = default;
};

}  // namespace models

template <>
struct codec::Describe<models::AuthorizedDevice> {
  using R = models::AuthorizedDevice;
  static constexpr std::string_view name = "AuthorizedDevice";
  // Read only flattened into the stored device, which has no array form.
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("platform", &R::platform),
      codec::field("addedAt", &R::added_at),
      codec::field("lastSeenAt", &R::last_seen_at),
      codec::field("online", &R::online).or_default(),
      codec::field("accountBound", &R::account_bound).or_default().skip_if(codec::is_false),
      codec::field("pushReady", &R::push_ready).or_default().skip_if(codec::is_false),
      codec::field("viewingSessionIds", &R::viewing_session_ids)
          .or_default()
          .skip_if(codec::is_empty<std::vector<std::string>>),
      codec::field("portBridging", &R::port_bridging).or_default(),
      codec::field("keyFingerprint", &R::key_fingerprint)
          .or_default()
          .skip_if(codec::is_empty<std::string>),
      codec::field("via", &R::via),
  };
};

template <>
struct codec::Describe<models::DeviceIdentity> {
  using R = models::DeviceIdentity;
  static constexpr std::string_view name = "DeviceIdentity";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("platform", &R::platform),
  };
};
