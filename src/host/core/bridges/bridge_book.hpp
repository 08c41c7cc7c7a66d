// What the host keeps between passes that bring the port bridges in line
// with the devices' settings and the gate's reports, and the bridge reloads
// devices have asked for. Each member has its own lock, taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/port_bridges/answered_targets.hpp"
#include "host/port_bridges/bridge_files.hpp"
#include "host/port_bridges/refine.hpp"
#include "shared/locks/mutex.hpp"

namespace core::bridges {

// A device whose bridges stay up while it is away.
struct HeldDevice {
  std::uint64_t since = 0;    // registration number of its client that left last
  std::uint64_t held_at = 0;  // Unix ms

  bool operator==(const HeldDevice&) const = default;
};

// A client waiting for the snapshot that ends a bridge reload.
struct ReloadWaiter {
  std::string client_id;
  std::string request_id;
};

struct BridgeBook {
  // The entries last written to the gate's bridges.json.
  locks::Mutex<std::vector<port_bridges::BridgeEntry>> entries{"bridge entries"};
  locks::Mutex<std::set<std::string>> answered{"bridge answered targets"};
  locks::Mutex<port_bridges::DeviceReports> reports{"device bridge reports"};
  locks::Mutex<port_bridges::PendingSince> pending{"bridge pending since"};
  locks::Mutex<std::map<std::string, HeldDevice>> held{"held devices"};
  // Per device, the clients waiting for its reload; a device is here exactly
  // while its reload runs, so a retrying client never starts a second one.
  locks::Mutex<std::map<std::string, std::vector<ReloadWaiter>>> reloads{"bridge reloads"};
  std::atomic<std::uint64_t> revision{0};
  std::atomic<bool> force_probe{false};
  // Whether something answers on a host target; tests replace it.
  port_bridges::TargetProbe probe = port_bridges::local_target_answers;
};

}  // namespace core::bridges
