// What happens after the plan: the gate's report, the devices' own reports
// and the pending time-out turn "active" or "pending" statuses into
// "failed" with a sentence the user can act on. The caller runs them in this
// order after the plan, on every pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/port_bridges/bridge_files.hpp"
#include "host/port_bridges/plan.hpp"
#include "shared/models/port_bridge.hpp"

namespace port_bridges {

// A gate "failed" or "unreachable" fails an "active" bridge, with a sentence
// made from the planned entry and the gate's error wording. Reports for
// bridges that are not active, or not known, change nothing.
void apply_gate_statuses(BridgeStatuses& statuses, const std::vector<BridgeEntry>& planned,
                         const std::vector<NodeBridgeStatus>& gate);

// Device id to the statuses that device last sent for its bridges.
using DeviceReports = std::map<std::string, std::vector<models::PortBridgeStatus>>;

// A device that says it could not open its side fails the bridge, when the
// host had it "active".
void apply_device_reports(BridgeStatuses& statuses, const DeviceReports& reports);

using PendingSince = std::map<std::string, std::chrono::steady_clock::time_point>;

// How long a bridge may stay "pending" before it shows "failed".
inline constexpr std::uint64_t kPendingLimitMs = 10'000;

// Keeps `since` to the keys of the bridges that are pending now (new ones from
// `now`), and fails those pending for at least `limit_ms`.
void track_pending_since(BridgeStatuses& statuses, PendingSince& since,
                         std::chrono::steady_clock::time_point now,
                         std::uint64_t limit_ms = kPendingLimitMs);

// " (" + the error without surrounding white space + ")", or nothing when
// that leaves no text.
std::string error_suffix(std::string_view error);

}  // namespace port_bridges
