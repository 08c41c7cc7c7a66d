// The bridge plan (see plan.hpp). The rules for one bridge are tried in order
// and the first that applies decides its status.
#include "host/port_bridges/plan.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "host/port_bridges/bridge_key.hpp"

namespace port_bridges {
namespace {

using models::PortBridgeState;
using models::PortBridgeStatus;

std::string loopback(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

BridgeEntry entry_for(const BridgeCandidate& device, const models::PortBridge& bridge) {
  BridgeEntry entry;
  entry.id = bridge_key(device.id, bridge.id);
  entry.target = loopback(bridge.port);
  if (bridge.server == models::PortBridgeServer::host) {
    entry.mode = BridgeMode::listen_peer;
    entry.port = bridge.port;
  } else {
    entry.mode = BridgeMode::listen_local;
    entry.listen = loopback(bridge.port);
  }
  entry.peer = *device.key;
  return entry;
}

// Walks the devices in the order given and claims ports on the way, so that order alone settles
// who gets a contested port. run() moves the plan out, so a Planner is good for one run.
class Planner {
 public:
  Planner(std::vector<const BridgeCandidate*> order, bool gate_running)
      : order_(std::move(order)), gate_running_(gate_running) {}

  BridgePlan run() {
    for (const BridgeCandidate* device : order_) {
      std::vector<PortBridgeStatus> statuses;
      for (const models::PortBridge& bridge : device->bridges) {
        if (!bridge.enabled) continue;
        statuses.push_back(decide(*device, bridge));
      }
      // Stored even when empty, so the id of a device without enabled bridges is still in the map.
      plan_.statuses[device->id] = std::move(statuses);
    }
    return std::move(plan_);
  }

 private:
  PortBridgeStatus decide(const BridgeCandidate& device, const models::PortBridge& bridge) {
    const std::string port = std::to_string(bridge.port);
    auto status = [&](PortBridgeState state, std::optional<std::string> detail = std::nullopt) {
      return PortBridgeStatus{bridge.id, state, std::move(detail)};
    };
    // None of the returns above the port checks claims a port, so a disabled, offline or keyless
    // device leaves its ports free for devices later in the order.
    if (!device.bridging_enabled) return status(PortBridgeState::disabled);
    // Tested before `online`: while the gate is down, the bridges of an absent device are pending
    // too, not offline, and so fall under the pending time-out.
    if (!gate_running_) return status(PortBridgeState::pending, "This PC's gate is not running");
    if (!device.online) return status(PortBridgeState::offline);
    if (!device.key || device.key->empty()) {
      return status(PortBridgeState::failed,
                    device.name + " has no key on this PC. Pair it again by scanning the QR.");
    }
    std::set<std::uint16_t>& own = ports_of_[device.id];
    // Must come before the owner lookup: a port this device has claimed is in `owners_` too, and
    // would be reported as a conflict with the device itself. A port lost to another device is not
    // in `own`, so listing it twice gives two conflicts.
    if (own.contains(bridge.port)) {
      return status(PortBridgeState::failed, "Port " + port + " is listed twice for this device.");
    }
    if (auto owner = owners_.find(bridge.port); owner != owners_.end()) {
      const std::string name = name_of(owner->second);
      return status(PortBridgeState::conflict, "Port " + port + " is already bridged by " + name +
                                                   ". It is bridged here as soon as " + name +
                                                   " disconnects.");
    }
    // The claim, the entry and the active status are made together; apply_gate_statuses counts on
    // finding an entry for each active bridge.
    owners_.emplace(bridge.port, device.id);
    own.insert(bridge.port);
    plan_.entries.push_back(entry_for(device, bridge));
    return status(PortBridgeState::active);
  }

  std::string name_of(const std::string& device_id) const {
    auto it = std::find_if(order_.begin(), order_.end(),
                           [&](const BridgeCandidate* c) { return c->id == device_id; });
    return it == order_.end() ? std::string() : (*it)->name;
  }

  // Points into the caller's candidates, which must stay in place until run() returns.
  std::vector<const BridgeCandidate*> order_;
  bool gate_running_;
  std::unordered_map<std::uint16_t, std::string> owners_;  // port to the device holding it
  std::unordered_map<std::string, std::set<std::uint16_t>> ports_of_;
  BridgePlan plan_;
};

}  // namespace

BridgePlan plan_port_bridges(const std::vector<BridgeCandidate>& candidates, bool gate_running) {
  std::vector<const BridgeCandidate*> order;
  order.reserve(candidates.size());
  for (const BridgeCandidate& c : candidates) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(),
                   [](const BridgeCandidate* a, const BridgeCandidate* b) {
                     // False sorts before true, so online devices lead: online since 7 comes
                     // before offline since 2. Equal pairs keep the order of the candidates.
                     return std::pair(!a->online, a->since) < std::pair(!b->online, b->since);
                   });
  return Planner(std::move(order), gate_running).run();
}

}  // namespace port_bridges
