// Port bridges: TCP ports forwarded between a paired device and the host. The
// side named by `server` runs the service; the other side opens the same port
// on its loopback address and forwards what arrives there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace models {

enum class PortBridgeServer : std::uint8_t { host, client };

enum class PortBridgeState : std::uint8_t { active, pending, conflict, failed, disabled, offline };

struct PortBridge {
  std::string id;
  std::uint16_t port = 0;  // any 16-bit value, 0 included; duplicates are not looked for
  PortBridgeServer server = PortBridgeServer::host;
  std::optional<std::string> label;
  bool enabled = true;

  bool operator==(const PortBridge&) const = default;
};

struct PortBridgeStatus {
  std::string bridge_id;
  PortBridgeState state = PortBridgeState::active;
  std::optional<std::string> detail;

  bool operator==(const PortBridgeStatus&) const = default;
};

// One device's port-bridge setting. The defaults are those of a newly paired
// device and of a stored device without the setting.
struct DevicePortBridging {
  static constexpr std::uint32_t kDefaultAutoDisableMinutes = 5;

  bool enabled = false;  // the device's master switch
  std::vector<PortBridge> bridges;
  std::uint32_t auto_disable_minutes = kDefaultAutoDisableMinutes;  // 0: never
  bool keep_alive = false;  // keep the bridges up while a client of the device is connected

  bool operator==(const DevicePortBridging&) const = default;
};

}  // namespace models

template <>
struct codec::EnumNames<models::PortBridgeServer> {
  static constexpr std::string_view name = "PortBridgeServer";
  static constexpr std::array<std::string_view, 2> texts{"host", "client"};
};

template <>
struct codec::EnumNames<models::PortBridgeState> {
  static constexpr std::string_view name = "PortBridgeState";
  static constexpr std::array<std::string_view, 6> texts{"active", "pending",  "conflict",
                                                         "failed", "disabled", "offline"};
};

template <>
struct codec::Describe<models::PortBridge> {
  using R = models::PortBridge;
  static constexpr std::string_view name = "PortBridge";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("port", &R::port),
      codec::field("server", &R::server),
      codec::field("label", &R::label).or_default(),
      codec::field("enabled", &R::enabled).or_default([] { return true; }),
  };
};

template <>
struct codec::Describe<models::PortBridgeStatus> {
  using R = models::PortBridgeStatus;
  static constexpr std::string_view name = "PortBridgeStatus";
  static constexpr auto fields = codec::Fields{
      codec::field("bridgeId", &R::bridge_id),
      codec::field("state", &R::state),
      codec::field("detail", &R::detail).or_default(),
  };
};

template <>
struct codec::Describe<models::DevicePortBridging> {
  using R = models::DevicePortBridging;
  static constexpr std::string_view name = "DevicePortBridging";
  static constexpr auto fields = codec::Fields{
      codec::field("enabled", &R::enabled).or_default(),
      codec::field("bridges", &R::bridges).or_default(),
      codec::field("autoDisableMinutes", &R::auto_disable_minutes).or_default([] {
        return R::kDefaultAutoDisableMinutes;
      }),
      codec::field("keepAlive", &R::keep_alive).or_default(),
  };
};
