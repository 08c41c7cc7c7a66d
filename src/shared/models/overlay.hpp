// The overlay network through which paired devices reach the host beside the
// local network: the relay set the overlay node uses ("public" names no relay,
// "custom" the relays the user chose), the host's endpoint as clients see it,
// the overlay node's own report, and the overlay's state for the window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace models {

struct OverlayRelays {
  // A custom set keeps at most this many addresses; a token at most this many
  // characters; an address at most this many bytes.
  static constexpr std::size_t kMaxUrls = 8;
  static constexpr std::size_t kMaxTokenChars = 512;
  static constexpr std::size_t kMaxUrlBytes = 512;

  std::string mode;               // "public" or "custom"; read as stored, unchecked
  std::vector<std::string> urls;  // https addresses; empty for "public"
  std::optional<std::string> token;

  // The custom set made from what the user entered: each address trimmed,
  // dropped when it fails is_valid_relay_url or repeats an earlier one, the
  // first eight kept; the token trimmed (none when empty) and cut to 512
  // characters. None when no address is left.
  static std::optional<OverlayRelays> custom(const std::vector<std::string>& entered,
                                             const std::optional<std::string>& token);
  // Mode "public": no address, no token.
  static OverlayRelays public_relays();
  // The overlay node's "--relays" value: {"mode":...,"urls":[...]}. The token
  // never goes into it; the node gets it through its environment.
  static std::string node_argument(const OverlayRelays& relays);

  bool operator==(const OverlayRelays&) const = default;
};

// Whether an (already trimmed) address may be a custom relay: "https://", a
// non-empty authority without "@", at most 512 bytes, no white space.
bool is_valid_relay_url(std::string_view url);

// The overlay node's last report, read from status.json in its state folder.
struct OverlayNodeStatus {
  std::string endpoint_id;
  std::optional<std::string> home_relay;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  bool operator==(const OverlayNodeStatus&) const = default;
};

// The host's endpoint in the overlay network (the snapshot's `overlay`).
struct HostOverlay {
  std::string endpoint_id;
  OverlayRelays relays;
  std::optional<std::string> home_relay;

  bool operator==(const HostOverlay&) const = default;
};

// The same endpoint inside a pairing payload, without the home relay.
struct PairingOverlay {
  std::string endpoint_id;
  OverlayRelays relays;

  bool operator==(const PairingOverlay&) const = default;
};

enum class OverlayStatus : std::uint8_t {
  unavailable,
  unpaired,
  offline,
  failed,
  starting,
  online
};

// The overlay's state as the desktop window shows it.
struct OverlayState {
  OverlayStatus status = OverlayStatus::starting;
  std::string relays;  // the mode of the relay set in use
  std::optional<std::string> endpoint_id;
  std::optional<std::string> home_relay;
  std::optional<std::string> error;
  std::optional<OverlayRelays> custom_relays;

  bool operator==(const OverlayState&) const = default;
};

// Whether a reported endpoint id is usable: exactly 64 characters of 0-9, a-f.
bool is_overlay_endpoint_id(std::string_view id);

// The endpoint id clients should dial: the node's reported one when usable,
// else the one kept in the state file, else none.
std::optional<std::string> overlay_endpoint_id(const std::optional<OverlayNodeStatus>& report,
                                               const std::optional<std::string>& stored_id);

// The snapshot's `overlay`: none when there is no endpoint id. `relays` is
// the set the node was started with, else the set in force.
std::optional<HostOverlay> host_overlay(const std::optional<OverlayNodeStatus>& report,
                                        const std::optional<std::string>& stored_id,
                                        const OverlayRelays& relays);

// What the overlay state is computed from.
struct OverlayFacts {
  std::optional<std::string> unavailable_reason;  // the node cannot run in this process
  bool has_paired_device = false;
  bool offline = false;  // as the connectivity monitor last found
  std::optional<OverlayNodeStatus> report;
  std::optional<std::string> stored_endpoint_id;
  OverlayRelays relays;  // the set the node was started with, else the set in force
  std::optional<OverlayRelays> custom_relays;  // as kept in the state file
};

// The first status that applies: unavailable, unpaired, offline, failed (the
// report carries an error code), starting (no report, or no home relay),
// online.
OverlayState overlay_state(const OverlayFacts& facts);

}  // namespace models

template <>
struct codec::Describe<models::OverlayRelays> {
  using R = models::OverlayRelays;
  static constexpr std::string_view name = "OverlayRelays";
  static constexpr auto fields = codec::Fields{
      codec::field("mode", &R::mode),
      codec::field("urls", &R::urls).or_default(),
      codec::field("token", &R::token).or_default(),
  };
};

template <>
struct codec::Describe<models::OverlayNodeStatus> {
  using R = models::OverlayNodeStatus;
  static constexpr std::string_view name = "OverlayNodeStatus";
  // Read from a file the node writes: an object only.
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("endpointId", &R::endpoint_id).or_default(),
      codec::field("homeRelay", &R::home_relay).or_default(),
      codec::field("errorCode", &R::error_code).or_default(),
      codec::field("errorMessage", &R::error_message).or_default(),
  };
};

template <>
struct codec::Describe<models::HostOverlay> {
  using R = models::HostOverlay;
  static constexpr std::string_view name = "HostOverlay";
  static constexpr auto fields = codec::Fields{
      codec::field("endpointId", &R::endpoint_id),
      codec::field("relays", &R::relays),
      codec::field("homeRelay", &R::home_relay),
  };
};

template <>
struct codec::Describe<models::PairingOverlay> {
  using R = models::PairingOverlay;
  static constexpr std::string_view name = "PairingOverlay";
  static constexpr auto fields = codec::Fields{
      codec::field("endpointId", &R::endpoint_id),
      codec::field("relays", &R::relays),
  };
};

template <>
struct codec::EnumNames<models::OverlayStatus> {
  static constexpr std::string_view name = "OverlayStatus";
  static constexpr std::array<std::string_view, 6> texts{"unavailable", "unpaired", "offline",
                                                         "failed",      "starting", "online"};
};

template <>
struct codec::Describe<models::OverlayState> {
  using R = models::OverlayState;
  static constexpr std::string_view name = "OverlayState";
  static constexpr auto fields = codec::Fields{
      codec::field("status", &R::status),
      codec::field("relays", &R::relays),
      codec::field("endpointId", &R::endpoint_id),
      codec::field("homeRelay", &R::home_relay),
      codec::field("error", &R::error),
      codec::field("customRelays", &R::custom_relays),
  };
};
