// When a held device's bridges are switched off. A device whose bridging is
// on with keep-alive set is held when its last client leaves: its bridges
// stay open while it is away, until they have been idle for the device's
// auto-disable minutes (12 hours when it set none) with no connection open
// on any of them. The decision is pure; `Bridges::check_held_devices` applies it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/bridges/bridge_book.hpp"
#include "host/port_bridges/bridge_files.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::bridges {

// How long idle bridges of a device that set no auto-disable time are kept.
inline constexpr std::uint64_t kIdleHoldLimitMs = 12ull * 60 * 60 * 1000;

// Whether the hold of `device_id` has run out at `now_ms` (Unix ms), given
// its auto-disable minutes and the gate's activity report of every bridge.
// A time before the reference (a clock set back) counts as no time passed.
bool hold_expired(const HeldDevice& held, std::uint32_t auto_disable_minutes,
                  std::string_view device_id,
                  const std::vector<port_bridges::NodeActivity>& activity, std::uint64_t now_ms);

// The stored device's port-bridging settings; none when no device has that
// id. The caller holds "desktop state".
std::optional<models::DevicePortBridging> stored_port_bridging(const store::DesktopStore& store,
                                                               std::string_view device_id);

// Switches the stored device's bridging off with `off`, which says whether
// it changed anything, and saves it when it did: the save's error, if any.
// The caller holds "desktop state", so a change made since an earlier read
// is not undone.
std::optional<std::string> switch_stored_bridging_off(
    store::DesktopStore& store, std::string_view device_id,
    const std::function<bool(models::DevicePortBridging&)>& off);

// The text of the gate's bridges-status.json; empty when there is no gate
// folder or the file cannot be read. Blocking file read: call it with no
// lock held.
std::string gate_bridge_report();

}  // namespace core::bridges
