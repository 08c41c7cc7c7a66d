// Who the gate says is connecting. The gate companion accepts every remote
// device's connection and forwards it to the host's loopback listener,
// writing one JSON line first: the gate header, which proves the connection
// comes from the gate this host started (its secret) and names the device
// (the identity). The identity stays with the connection for its whole life.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/codec/record.hpp"

namespace gate {

// An account-signed device certificate the device presented to the gate.
struct GateCertificate {
  std::string device_id;
  std::string name;  // empty when the gate sent none
  std::string authority;

  bool operator==(const GateCertificate&) const = default;
};

struct GateIdentity {
  std::string key;         // "SHA256:" and the fingerprint of the device's key
  std::string public_key;  // the device's public key line; empty when not sent
  // The gate's word for the path the connection took; carried along, never
  // interpreted by the host.
  std::string via;
  bool pairing = false;  // the device connects to pair and is not paired yet
  std::optional<GateCertificate> certificate;

  bool operator==(const GateIdentity&) const = default;
};

// The header line itself: the gate secret, the version and the identity's
// members in the same object.
struct GateHeader {
  std::uint32_t version = 0;  // only 1 is accepted
  std::string secret;
  GateIdentity identity;

  bool operator==(const GateHeader&) const = default;
};

}  // namespace gate

template <>
struct codec::Describe<gate::GateCertificate> {
  using R = gate::GateCertificate;
  static constexpr std::string_view name = "GateCertificate";
  static constexpr auto fields = codec::Fields{
      codec::field("deviceId", &R::device_id),
      codec::field("name", &R::name).or_default(),
      codec::field("authority", &R::authority),
  };
};

template <>
struct codec::Describe<gate::GateIdentity> {
  using R = gate::GateIdentity;
  static constexpr std::string_view name = "GateIdentity";
  static constexpr auto fields = codec::Fields{
      codec::field("key", &R::key),
      codec::field("publicKey", &R::public_key).or_default(),
      codec::field("via", &R::via),
      codec::field("pairing", &R::pairing).or_default(),
      codec::field("certificate", &R::certificate),
  };
};

template <>
struct codec::Describe<gate::GateHeader> {
  using R = gate::GateHeader;
  static constexpr std::string_view name = "GateHeader";
  static constexpr auto fields = codec::Fields{
      codec::field("v", &R::version),
      codec::field("secret", &R::secret),
      codec::flatten(&R::identity),
  };
};
