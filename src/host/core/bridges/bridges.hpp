// The port bridges and the held devices: what each device has set, what the
// gate and the devices report, and the statuses the snapshot shows, brought
// in line by passes that run on many threads at once. One per Core, reached
// through `Core::bridges()`.
//
// Locks: "bridge state" (the published statuses) and the bridge book's own
// ("bridge entries", "bridge answered targets", "device bridge reports",
// "bridge pending since", "held devices", "bridge reloads") are leaves, each
// taken alone; none is held while "desktop state" or "remote clients" is
// taken, nor across a file read or write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/bridges/bridge_book.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/port_bridge.hpp"

namespace core {
class Core;
}

namespace core::bridges {

// Per device, the statuses of its bridges.
using StatusMap = std::map<std::string, std::vector<models::PortBridgeStatus>>;

class Bridges {
 public:
  explicit Bridges(Core& core) : core_(core) {}
  Bridges(const Bridges&) = delete;
  Bridges& operator=(const Bridges&) = delete;

  // ---- Port bridges: the devices' settings and reports against the gate ----
  // One pass: plan every bridge, refine the statuses with the reports, write
  // the gate's bridges.json when the plan changed and publish the statuses
  // (with a broadcast) when they changed.
  void reconcile_port_bridges();
  // Normalises and stores a device's setting, restarts its pending timers,
  // runs a pass and broadcasts; "That device is no longer paired." for an
  // unknown device.
  base::Result<void> set_device_port_bridging(const std::string& device_id,
                                              models::DevicePortBridging bridging);
  // Keeps what the client's device says of its bridges; a pass when it
  // changed.
  void note_bridge_report(const std::string& client_id,
                          std::vector<models::PortBridgeStatus> statuses);
  // Restarts the pending timers of the device (every device: none), probes
  // again and runs passes until the bridges settle or 5 s pass, then
  // broadcasts. Blocks the caller.
  void reload_port_bridges(const std::optional<std::string>& device_id);
  // The device's reload on a thread of its own; at most one runs per device,
  // and every client that asked meanwhile gets the snapshot that ends it.
  void start_bridge_reload(const std::string& device_id, const std::string& client_id,
                           const std::string& request_id);
  // The statuses last published, as the snapshot shows them.
  StatusMap statuses();
  void set_bridge_statuses(StatusMap statuses);
  BridgeBook& bridge_book() { return book_; }

  // ---- Held devices and the port switch (port_hold.cpp, port_switch.cpp) ----
  // Ends the holds that ran out (bridges idle past the device's time with
  // no connection open) and switches those devices' bridging off in the
  // store; releases held devices that are no longer paired. The first step
  // of every pass over the bridges. Takes its locks one at a time.
  void check_held_devices();
  // The device's hold, taken out of the held devices; none when it was not
  // held.
  std::optional<HeldDevice> release_held_device(const std::string& device_id);
  // The device just signed in (paired or by its key): a held device is
  // released and keeps its bridging; otherwise, unless another connection
  // of the device runs, its bridging is switched off. The caller then runs
  // a pass and broadcasts.
  void switch_device_ports_off(const std::string& device_id);
  // The device's last client (registration number `sequence`) left: its
  // bridge report goes, and it is held when its bridging and keep-alive are
  // on, else it is no longer held. The caller then runs a pass.
  void hold_departed_device(const std::string& device_id, std::uint64_t sequence);
  // The device asks for these bridges to be switched off (a notice's
  // action, through the file server). Unknown devices and ids change
  // nothing; the last bridge off also ends bridging and keep-alive, and the
  // hold. A store failure is written to standard error.
  void disable_ports(const std::string& device_id, const std::vector<std::string>& bridge_ids);

 private:
  Core& core_;
  BridgeBook book_;
  locks::Mutex<StatusMap> state_{"bridge state"};
};

}  // namespace core::bridges
