// One pass over the port bridges: who is connected and what each device has
// set become the plan; the gate's and the devices' reports and the pending
// time-out refine its statuses; the gate is given the plan when it changed
// and the statuses are published when they changed. Passes run on many
// threads at once, so each lock is taken alone and no file is touched under
// one.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>

#include "host/core/bridges/bridges.hpp"
#include "host/core/bridges/port_hold.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/port_bridges/bridge_key.hpp"
#include "host/port_bridges/plan.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::bridges {
namespace {

namespace fs = std::filesystem;

constexpr const char* plan_file = "bridges.json";

// Writes the plan for the gate; false when it could not be written.
bool write_plan(std::uint64_t revision, const std::vector<port_bridges::BridgeEntry>& entries) {
  auto dir = gate_files::gate_dir();
  if (!dir) return false;
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) return false;
  const std::string text = port_bridges::write_bridge_file({revision, entries});
  return gate_files::GateFileIo::system().replace(*dir / plan_file, text).ok();
}

}  // namespace

// Ends early, without a broadcast, when the statuses come out as already published; a caller whose
// change may not show in a status broadcasts by itself.
void Bridges::reconcile_port_bridges() {
  // Runs first, so that a hold that has run out is settled before the held devices are copied
  // below.
  check_held_devices();
  const std::set<std::string> online = core_.online_device_ids();
  std::map<std::string, std::uint64_t> connected;
  {
    auto clients = core_.remote_clients().registry().lock();
    for (const auto& [id, client] : *clients) {
      if (!client.device_id) continue;
      // A device with several connections keeps the lowest sequence: 7 and 4 give 4 whichever is
      // met first, so one more connection does not move `since`.
      auto [it, fresh] = connected.try_emplace(*client.device_id, client.sequence);
      if (!fresh) it->second = std::min(it->second, client.sequence);
    }
  }
  // Copied in one statement, so this lock is gone before "desktop state" is taken.
  const auto held = *book_.held.lock();
  std::vector<port_bridges::BridgeCandidate> candidates;
  core_.with_inner([&](Inner& inner) {
    for (const auto& stored : inner.store.state().devices) {
      const auto& device = stored.device;
      port_bridges::BridgeCandidate candidate;
      candidate.id = device.id;
      candidate.name = device.name;
      if (!device.key_fingerprint.empty()) candidate.key = device.key_fingerprint;
      for (const auto& bridge : device.port_bridging.bridges) {
        if (bridge.enabled) candidate.bridges.push_back(bridge);
      }
      candidate.bridging_enabled = device.port_bridging.enabled;
      // A live connection wins over a hold. Connected, the device is online if the online set has
      // it or its bridging is on with keep-alive; away but held, it is online with the hold's own
      // `since`.
      if (auto it = connected.find(device.id); it != connected.end()) {
        candidate.since = it->second;
        candidate.online = online.contains(device.id) ||
                           (device.port_bridging.keep_alive && device.port_bridging.enabled);
      } else if (auto hold = held.find(device.id); hold != held.end()) {
        candidate.online = true;
        candidate.since = hold->second.since;
      }
      candidates.push_back(std::move(candidate));
    }
  });

  auto plan = port_bridges::plan_port_bridges(candidates, core_.remote_access().gate_running());
  auto gate = port_bridges::read_gate_statuses(gate_bridge_report());
  // Taking the flag clears it in the same step, so of several passes running at once just one acts
  // on a reload's request.
  const bool force = book_.force_probe.exchange(false);
  {
    auto answered = book_.answered.lock();
    port_bridges::set_aside_answered_targets(gate, plan.entries, *answered, force, book_.probe);
  }
  port_bridges::apply_gate_statuses(plan.statuses, plan.entries, gate);
  {
    auto reports = book_.reports.lock();
    port_bridges::apply_device_reports(plan.statuses, *reports);
  }
  {
    auto pending = book_.pending.lock();
    port_bridges::track_pending_since(plan.statuses, *pending, core_.clock().now());
  }

  bool written_already = false;
  {
    // Compared under the lock, written outside it. An attempt uses up a revision even when it
    // fails: with the counter at 4 the failed write carried 5 and the next one carries 6.
    auto entries = book_.entries.lock();
    written_already = *entries == plan.entries;
  }
  // A failed write leaves the last written list as it was, so the next pass
  // tries again.
  if (!written_already && write_plan(book_.revision.fetch_add(1) + 1, plan.entries)) {
    *book_.entries.lock() = plan.entries;
  }

  {
    // Compared and replaced under one lock, so two passes with the same result publish it once.
    auto published = state_.lock();
    if (*published == plan.statuses) return;
    *published = std::move(plan.statuses);
  }
  core_.broadcast();
}

base::Result<void> Bridges::set_device_port_bridging(const std::string& device_id,
                                                     models::DevicePortBridging bridging) {
  // The flag passed in is ignored: bridging is on exactly when at least one bridge is, so an empty
  // list switches it off.
  bridging.enabled = std::any_of(bridging.bridges.begin(), bridging.bridges.end(),
                                 [](const models::PortBridge& bridge) { return bridge.enabled; });
  // Other values fall back to the default: 10 is kept, 15 is replaced.
  constexpr std::uint32_t choices[] = {0, 5, 10, 30, 60};
  if (std::find(std::begin(choices), std::end(choices), bridging.auto_disable_minutes) ==
      std::end(choices)) {
    bridging.auto_disable_minutes = models::DevicePortBridging::kDefaultAutoDisableMinutes;
  }
  auto stored = core_.with_inner([&](Inner& inner) -> base::Result<void> {
    // Checked and stored in one hold of the state, so the device cannot be unpaired in between.
    const auto& devices = inner.store.state().devices;
    if (std::none_of(devices.begin(), devices.end(), [&](const store::StoredDevice& stored) {
          return stored.device.id == device_id;
        })) {
      return base::fail("That device is no longer paired.");
    }
    auto stored = inner.store.set_device_port_bridging(device_id, std::move(bridging));
    if (!stored) return std::move(stored).take_error();
    return {};
  });
  if (!stored) return stored;
  {
    // The separator keeps the match to this device: without it the id "ab" would also clear the
    // timers of "abc".
    const std::string prefix = device_id + port_bridges::kBridgeKeySeparator;
    auto pending = book_.pending.lock();
    std::erase_if(*pending, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  }
  reconcile_port_bridges();
  // The pass broadcasts when a status changed; a new keep-alive or auto-disable setting may change
  // none, yet still has to be told.
  core_.broadcast();
  return {};
}

void Bridges::note_bridge_report(const std::string& client_id,
                                 std::vector<models::PortBridgeStatus> statuses) {
  auto device = core_.remote_clients().client_device_id(client_id);
  if (!device) return;
  {
    auto reports = book_.reports.lock();
    // Creates an empty list for a device that reports for the first time, so an empty first report
    // equals it and starts no pass.
    auto& stored = (*reports)[*device];
    if (stored == statuses) return;
    stored = std::move(statuses);
  }
  // Called once the lock is released, as the pass locks the reports itself.
  reconcile_port_bridges();
}

}  // namespace core::bridges
