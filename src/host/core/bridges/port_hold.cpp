// Held devices: a device whose last client left with bridging and
// keep-alive on keeps its bridges open while it is away, so that a phone
// that drops its connection does not cut the services it forwards. Every
// pass over the bridges first ends the holds that ran out, switching that
// device's bridging off in the store. "held devices" is taken only to copy
// the map or to change one entry, never together with another lock.
#include "host/core/bridges/port_hold.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/gate_files/state_dir.hpp"
#include "host/port_bridges/bridge_key.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::bridges {
namespace {

constexpr const char* report_file = "bridges-status.json";
constexpr std::uint64_t minute_ms = 60'000;

// The clock's Unix time in whole milliseconds, 0 before the epoch.
std::uint64_t unix_now(Clock& clock) {
  const std::int64_t ms = clock.unix_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Every bridge off, and bridging with it; keep-alive too, so the device is
// not held again when it next leaves.
void switch_all_off(models::DevicePortBridging& bridging) {
  for (auto& bridge : bridging.bridges) bridge.enabled = false;
  bridging.enabled = false;
  bridging.keep_alive = false;
}

}  // namespace

bool hold_expired(const HeldDevice& held, std::uint32_t auto_disable_minutes,
                  std::string_view device_id,
                  const std::vector<port_bridges::NodeActivity>& activity, std::uint64_t now_ms) {
  bool open = false;
  std::uint64_t last = 0;
  for (const auto& entry : activity) {
    auto key = port_bridges::split_bridge_key(entry.id);
    if (!key || key->device_id != device_id) continue;
    open = open || entry.open_connections > 0;
    last = std::max(last, entry.last_activity_ms);
  }
  if (open) return false;
  const auto idle_since = [&](std::uint64_t reference) {
    return now_ms > reference ? now_ms - reference : 0;
  };
  if (auto_disable_minutes == 0) {
    return idle_since(std::max(held.held_at, last)) >= kIdleHoldLimitMs;
  }
  // With a time set, traffic counts from when it was seen, also traffic
  // from before the device was held.
  const std::uint64_t reference = last > 0 ? last : held.held_at;
  return idle_since(reference) >= std::uint64_t{auto_disable_minutes} * minute_ms;
}

std::optional<models::DevicePortBridging> stored_port_bridging(const store::DesktopStore& store,
                                                               std::string_view device_id) {
  for (const auto& stored : store.state().devices) {
    if (stored.device.id == device_id) return stored.device.port_bridging;
  }
  return std::nullopt;
}

std::optional<std::string> switch_stored_bridging_off(
    store::DesktopStore& store, std::string_view device_id,
    const std::function<bool(models::DevicePortBridging&)>& off) {
  auto bridging = stored_port_bridging(store, device_id);
  if (!bridging || !off(*bridging)) return std::nullopt;
  auto stored = store.set_device_port_bridging(device_id, std::move(*bridging));
  if (!stored) return stored.error();
  return std::nullopt;
}

std::string gate_bridge_report() {
  auto dir = gate_files::gate_dir();
  if (!dir) return {};
  std::ifstream in(*dir / report_file, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Bridges::check_held_devices() {
  const auto held = *book_.held.lock();
  if (held.empty()) return;
  const auto activity = port_bridges::read_gate_activity(gate_bridge_report());
  const std::uint64_t now = unix_now(core_.clock());
  // Named, not bound: clang 14 does not let the lambdas below capture a
  // structured binding, and the fuzz targets build with it.
  for (const auto& entry : held) {
    const std::string& device_id = entry.first;
    const auto& hold = entry.second;
    std::optional<models::DevicePortBridging> bridging;
    core_.with_inner(
        [&](Inner& inner) { bridging = stored_port_bridging(inner.store, device_id); });
    if (!bridging) {
      // Unpaired while away: nothing of it is left to switch off.
      release_held_device(device_id);
      continue;
    }
    if (!hold_expired(hold, bridging->auto_disable_minutes, device_id, activity, now)) continue;
    {
      // Only the hold judged here ends: a device that signed in meanwhile
      // was released by its sign-in and keeps its bridging, and one held
      // again since then is judged on the next pass.
      auto book = book_.held.lock();
      auto it = book->find(device_id);
      if (it == book->end() || it->second != hold) continue;
      book->erase(it);
    }
    std::optional<std::string> error;
    // Switched off from the settings stored now, so that a change made
    // since the copy above is not undone.
    core_.with_inner([&](Inner& inner) {
      error = switch_stored_bridging_off(inner.store, device_id,
                                         [](models::DevicePortBridging& bridging) {
                                           switch_all_off(bridging);
                                           return true;
                                         });
    });
    if (error) {
      std::fprintf(stderr, "could not switch held ports off for %s: %s\n", device_id.c_str(),
                   error->c_str());
    }
  }
}

std::optional<HeldDevice> Bridges::release_held_device(const std::string& device_id) {
  auto held = book_.held.lock();
  auto it = held->find(device_id);
  if (it == held->end()) return std::nullopt;
  HeldDevice released = it->second;
  held->erase(it);
  return released;
}

void Bridges::hold_departed_device(const std::string& device_id, std::uint64_t sequence) {
  book_.reports.lock()->erase(device_id);
  bool keep = false;
  core_.with_inner([&](Inner& inner) {
    if (auto bridging = stored_port_bridging(inner.store, device_id)) {
      keep = bridging->enabled && bridging->keep_alive;
    }
  });
  auto held = book_.held.lock();
  if (keep) {
    (*held)[device_id] = HeldDevice{sequence, unix_now(core_.clock())};
  } else {
    held->erase(device_id);
  }
}

}  // namespace core::bridges
