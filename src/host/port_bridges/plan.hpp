// The bridge plan: which bridges of which devices the gate opens, and the
// status every enabled bridge shows. Pure: the caller gathers the candidates
// from the store and the client registry, and writes the gate's file.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/port_bridges/bridge_files.hpp"
#include "shared/models/port_bridge.hpp"

namespace port_bridges {

// One stored device as the plan sees it.
struct BridgeCandidate {
  std::string id;
  std::string name;
  // "SHA256:" and the fingerprint, the text the gate names the peer by; none
  // when the device has no known key.
  std::optional<std::string> key;
  std::vector<models::PortBridge> bridges;  // enabled ones, in stored order
  // Registration number of the device's earliest client (or, for a held
  // device, of the client that left last): the first to connect keeps a
  // contested port.
  std::uint64_t since = std::numeric_limits<std::uint64_t>::max();
  bool online = false;
  bool bridging_enabled = false;

  bool operator==(const BridgeCandidate&) const = default;
};

// Device id to the statuses of its enabled bridges, in bridge order.
using BridgeStatuses = std::map<std::string, std::vector<models::PortBridgeStatus>>;

struct BridgePlan {
  std::vector<BridgeEntry> entries;  // what the gate is to open, in plan order
  BridgeStatuses statuses;

  bool operator==(const BridgePlan&) const = default;
};

// Present devices first, then by `since`; each port goes to the first device
// that asks for it, in either direction. A bridge switched off gets neither an
// entry nor a status.
BridgePlan plan_port_bridges(const std::vector<BridgeCandidate>& candidates, bool gate_running);

}  // namespace port_bridges
