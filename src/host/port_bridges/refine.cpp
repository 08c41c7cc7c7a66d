// The refinements of the bridge statuses (see refine.hpp).
#include "host/port_bridges/refine.hpp"

#include <algorithm>
#include <set>

#include "host/port_bridges/bridge_key.hpp"
#include "shared/models/text.hpp"

namespace port_bridges {
namespace {

using models::PortBridgeState;
using models::PortBridgeStatus;

// Gives the first match as a pointer into the list, valid until the list is resized; null when no
// status has that bridge id.
PortBridgeStatus* find_status(std::vector<PortBridgeStatus>& list, std::string_view bridge_id) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const PortBridgeStatus& s) { return s.bridge_id == bridge_id; });
  return it == list.end() ? nullptr : &*it;
}

std::string_view after_last_colon(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The user's sentence for a gate report on an active bridge.
std::string gate_detail(bool unreachable, const BridgeEntry& entry, const std::string& suffix) {
  // "Unreachable" is about the serving side and "failed" about the listening side. The mode says
  // which machine that is, so for "listen-local" an unreachable target points to the device, but a
  // failure to open points to this PC.
  const bool local = entry.mode == BridgeMode::listen_local;
  if (unreachable && local) {
    return "The device did not answer on port " + std::string(after_last_colon(entry.target)) +
           suffix + ". Check that the service is running on it, and that the device is connected.";
  }
  if (unreachable) {
    return "Nothing answered on " + entry.target + " on this PC" + suffix +
           ". Start the service on that port.";
  }
  if (local) {
    return entry.listen.value_or("") +
           " could not be opened on this PC; another program is probably already using it" +
           suffix + ".";
  }
  return "Port " + (entry.port ? std::to_string(*entry.port) : std::string()) +
         " could not be bridged by this PC's gate" + suffix + ".";
}

}  // namespace

std::string error_suffix(std::string_view error) {
  const std::string_view trimmed = models::text::trim_white_space(error);
  if (trimmed.empty()) return {};
  // The leading space belongs to the suffix, so gate_detail can append it unconditionally, whether
  // or not there is an error text.
  return " (" + std::string(trimmed) + ")";
}

void apply_gate_statuses(BridgeStatuses& statuses, const std::vector<BridgeEntry>& planned,
                         const std::vector<NodeBridgeStatus>& gate) {
  for (const NodeBridgeStatus& report : gate) {
    const bool unreachable = report.state == "unreachable";
    if (!unreachable && report.state != "failed") continue;
    const std::optional<SplitKey> key = split_bridge_key(report.id);
    if (!key) continue;
    auto device = statuses.find(std::string(key->device_id));
    if (device == statuses.end()) continue;
    PortBridgeStatus* status = find_status(device->second, key->bridge_id);
    // Statuses the plan has already explained, such as a conflict, keep their own sentence. A
    // second report on the same bridge changes nothing either, because the first one has made it
    // failed.
    if (status == nullptr || status->state != PortBridgeState::active) continue;
    auto entry = std::find_if(planned.begin(), planned.end(),
                              [&](const BridgeEntry& e) { return e.id == report.id; });
    if (entry == planned.end()) continue;  // an active status always has its entry
    status->state = PortBridgeState::failed;
    status->detail = gate_detail(unreachable, *entry, error_suffix(report.error));
  }
}

void apply_device_reports(BridgeStatuses& statuses, const DeviceReports& reports) {
  for (const auto& [device_id, reported] : reports) {
    auto device = statuses.find(device_id);
    if (device == statuses.end() || device->second.empty()) continue;
    for (const PortBridgeStatus& report : reported) {
      if (report.state != PortBridgeState::failed) continue;
      PortBridgeStatus* status = find_status(device->second, report.bridge_id);
      // When the gate's report has already failed this bridge, its sentence stays, since the
      // status is no longer active.
      if (status == nullptr || status->state != PortBridgeState::active) continue;
      status->state = PortBridgeState::failed;
      status->detail = report.detail.value_or("The device could not open its side of this bridge.");
    }
  }
}

void track_pending_since(BridgeStatuses& statuses, PendingSince& since,
                         std::chrono::steady_clock::time_point now, std::uint64_t limit_ms) {
  // Collected in full before `since` is touched, because both the pruning and the adding below
  // need the complete set of pending keys.
  std::set<std::string> pending;
  for (const auto& [device_id, list] : statuses) {
    for (const PortBridgeStatus& s : list) {
      if (s.state == PortBridgeState::pending) pending.insert(bridge_key(device_id, s.bridge_id));
    }
  }
  // A bridge that leaves the pending state loses its start time and waits the full limit if it
  // becomes pending again. A bridge timed out further down keeps its key for this pass, so if the
  // next plan has it pending again it fails at once instead of getting a new wait.
  std::erase_if(since, [&](const auto& item) { return !pending.contains(item.first); });
  // try_emplace leaves an existing start time alone; overwriting it would restart the wait on
  // every pass and nothing would ever time out.
  for (const std::string& key : pending) since.try_emplace(key, now);

  for (auto& [device_id, list] : statuses) {
    for (PortBridgeStatus& s : list) {
      if (s.state != PortBridgeState::pending) continue;
      // at() finds every key here, as the line above has added the missing ones.
      const auto started = since.at(bridge_key(device_id, s.bridge_id));
      // A `now` before the start counts as no wait. A negative duration would turn into a huge
      // unsigned number in the comparison below and time the bridge out immediately.
      const auto waited = now > started ? now - started : std::chrono::steady_clock::duration{};
      const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
      // The wait is cut to whole milliseconds and the limit itself counts as expired: with 10000,
      // a wait of 9999 ms stays pending and 10000 ms fails.
      if (static_cast<std::uint64_t>(waited_ms) < limit_ms) continue;
      // This view points into `s.detail`, so its text has to be copied into the new string before
      // `detail` is replaced. Trailing full stops are dropped: "Waiting." becomes "Timed out:
      // Waiting".
      std::string_view before = s.detail ? std::string_view(*s.detail) : std::string_view();
      while (before.ends_with('.')) before.remove_suffix(1);
      s.state = PortBridgeState::failed;
      s.detail = s.detail ? "Timed out: " + std::string(before)
                          : std::string("Timed out: the bridge never came up");
    }
  }
}

}  // namespace port_bridges
