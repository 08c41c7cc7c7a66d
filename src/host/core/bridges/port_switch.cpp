// Switching a device's port bridges off: when the device signs in without
// being held (a device that was away starts with its bridging off; one that
// comes back to its held bridges keeps them), and when the device asks for
// some of its bridges to go off from a notice, through the file server.
// Each step takes one lock and releases it before the next.
#include <algorithm>
#include <cstdio>

#include "host/core/bridges/bridges.hpp"
#include "host/core/bridges/port_hold.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "shared/models/port_bridge.hpp"

namespace core::bridges {

void Bridges::switch_device_ports_off(const std::string& device_id) {
  check_held_devices();
  if (release_held_device(device_id)) return;
  {
    // Another connection of the device is already running with its
    // bridging.
    auto clients = core_.remote_clients().registry().lock();
    const auto count = std::count_if(clients->begin(), clients->end(), [&](const auto& entry) {
      return entry.second.device_id == device_id;
    });
    if (count > 1) return;
  }
  std::optional<std::string> error;
  core_.with_inner([&](Inner& inner) {
    error = switch_stored_bridging_off(
        inner.store, device_id, [](models::DevicePortBridging& bridging) {
          const bool any_on = bridging.enabled ||
                              std::any_of(bridging.bridges.begin(), bridging.bridges.end(),
                                          [](const models::PortBridge& b) { return b.enabled; });
          if (!any_on) return false;
          // Keep-alive and the auto-disable time stay: they are how the
          // device wants its bridges kept once it turns them on again.
          for (auto& bridge : bridging.bridges) bridge.enabled = false;
          bridging.enabled = false;
          return true;
        });
  });
  if (error) {
    std::fprintf(stderr, "could not switch ports off for %s: %s\n", device_id.c_str(),
                 error->c_str());
  }
}

void Bridges::disable_ports(const std::string& device_id,
                            const std::vector<std::string>& bridge_ids) {
  std::optional<models::DevicePortBridging> bridging;
  core_.with_inner([&](Inner& inner) { bridging = stored_port_bridging(inner.store, device_id); });
  if (!bridging) return;
  bool changed = false;
  for (auto& bridge : bridging->bridges) {
    if (bridge.enabled &&
        std::find(bridge_ids.begin(), bridge_ids.end(), bridge.id) != bridge_ids.end()) {
      bridge.enabled = false;
      changed = true;
    }
  }
  if (!changed) return;
  if (std::none_of(bridging->bridges.begin(), bridging->bridges.end(),
                   [](const models::PortBridge& b) { return b.enabled; })) {
    bridging->enabled = false;
    bridging->keep_alive = false;
  }
  // A device that keeps some bridges on stays held for them.
  if (!bridging->enabled) release_held_device(device_id);
  if (auto set = set_device_port_bridging(device_id, std::move(*bridging)); !set) {
    std::fprintf(stderr, "could not switch ports off for %s: %s\n", device_id.c_str(),
                 set.error().c_str());
  }
}

}  // namespace core::bridges
