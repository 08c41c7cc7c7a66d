// What the host hands out when a pairing window opens; the pairing link a
// device scans is encoded from the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/codec/record.hpp"
#include "shared/models/overlay.hpp"

namespace models {

struct PairingPayload {
  static constexpr std::uint8_t kVersion = 1;

  std::uint8_t version = kVersion;
  std::string host_id;
  std::string host_name;
  std::string endpoint;  // "ws://" address ":" port on the local network
  std::optional<std::string> local_endpoint;
  std::optional<PairingOverlay> overlay;  // when the host has an overlay endpoint
  std::string pairing_token;              // one-time
  std::string expires_at;                 // five minutes after the window opened
  std::string host_key;                   // as the local-network gate reported it

  bool operator==(const PairingPayload&) const = default;
};

}  // namespace models

template <>
struct codec::Describe<models::PairingPayload> {
  using R = models::PairingPayload;
  static constexpr std::string_view name = "PairingPayload";
  static constexpr auto fields = codec::Fields{
      codec::field("version", &R::version),
      codec::field("hostId", &R::host_id),
      codec::field("hostName", &R::host_name),
      codec::field("endpoint", &R::endpoint),
      codec::field("localEndpoint", &R::local_endpoint),
      codec::field("overlay", &R::overlay),
      codec::field("pairingToken", &R::pairing_token),
      codec::field("expiresAt", &R::expires_at),
      codec::field("hostKey", &R::host_key),
  };
};
