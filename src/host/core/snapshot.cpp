// What every client and window is shown, rebuilt from Core's state on
// demand: the host snapshot for remote clients, and each desktop window's
// state (the snapshot's fields and the window's own).
//
// Both builders copy the remote-access facts and the online devices first,
// each under its own lock, and only then take "desktop state": "remote
// clients" is never taken while "desktop state" is held.
#include "shared/models/snapshot.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/gate/identity.hpp"
#include "host/gate/public_devices.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

// Devices count as online this long after their client last sent anything.
constexpr std::int64_t online_window_ms = 120'000;
// Builds of a window state slower than this are reported with sync debug.
constexpr auto slow_build = std::chrono::milliseconds(50);

// The account the crash reporter's user was last set to; this platform has
// no crash-reporting client, so remembering it is all there is to do.
std::mutex crash_user_mutex;
// Two levels: the outer optional is empty until an account was first noted, the inner one is empty
// when the noted state is "no account". A single optional could not tell these apart.
std::optional<std::optional<std::string>> crash_user;

void crash_report_user(const std::optional<std::string>& account) {
  std::lock_guard lock(crash_user_mutex);
  if (crash_user && *crash_user == account) return;
  crash_user = account;
}

// The relays the node was launched with come first, as they are what it really uses even if the
// setting has changed since. Then come the custom relays from the settings, then the public ones.
models::OverlayRelays relays_in_force(const overlay_node::View& view,
                                      const store::NetworkState& network) {
  if (view.launched) return *view.launched;
  if (network.custom_relays) return *network.custom_relays;
  return models::OverlayRelays::public_relays();
}

}  // namespace

// Reads Core's state directly, so the caller must hold "desktop state". What lives behind other
// locks comes in as arguments or is filled in by the caller afterwards: the key fingerprint, the
// overlay and, in Core::snapshot, each device's push_ready.
models::HostSnapshot Inner::snapshot_fields(
    const std::set<std::string>& online,
    std::map<std::string, std::vector<models::PortBridgeStatus>> bridges) const {
  const store::StoredState& state = store.state();
  const store::Settings& settings = state.settings;
  models::HostSnapshot snapshot;
  snapshot.host.id = state.host.id;
  snapshot.host.name = state.host.name;
  snapshot.host.version = QUORVANE_VERSION;
  snapshot.host.os = "macos";
  if (state.account_ca) snapshot.host.account_ca_fingerprint = state.account_ca->fingerprint;
  snapshot.host.account_ca_refused = state.account_ca_refused;
  snapshot.projects = inner_state::public_projects(*this);
  snapshot.sessions = inner_state::sessions_in_tab_order(*this);
  const auto viewing = viewing_session_ids();
  const std::unordered_set<std::string> online_set(online.begin(), online.end());
  const std::unordered_map<std::string, std::vector<std::string>> viewing_map(viewing.begin(),
                                                                              viewing.end());
  snapshot.devices = gate::public_devices(state.devices, online_set, viewing_map);
  // Several windows can show the same session; the set lists it once and keeps the ids in a
  // stable, sorted order.
  std::set<std::string> active;
  for (const auto& [window, session] : windows.active_sessions) active.insert(session);
  snapshot.desktop_active_session_ids.assign(active.begin(), active.end());
  snapshot.look_here_session_ids = inner_state::look_here_session_ids(*this);
  snapshot.shells = inner_state::all_shells(*this);
  const auto named = std::find_if(profiles.begin(), profiles.end(), [&](const auto& profile) {
    return profile.id == settings.default_shell_id;
  });
  // The configured shell counts only while a profile with its id exists. Otherwise the first
  // profile stands in, and with no profiles at all the id is "cmd".
  snapshot.default_shell_id = named != profiles.end() ? named->id
                              : profiles.empty()      ? std::string("cmd")
                                                      : profiles.front().id;
  snapshot.terminal_theme = models::TerminalThemeSettings::resolve(
      settings.terminal_dark_scheme_id, settings.terminal_light_scheme_id,
      settings.terminal_high_contrast);
  snapshot.completion_notice_threshold_ms =
      models::completion_notice_step(settings.completion_notice_threshold_ms);
  snapshot.completion_notice_enabled = settings.completion_notice_enabled;
  snapshot.mobile_completion_notice_enabled = settings.mobile_completion_notice_enabled;
  snapshot.keep_device_awake = settings.keep_device_awake;
  snapshot.keep_screen_on = settings.keep_screen_on;
  snapshot.terminal_path_links = settings.terminal_path_links;
  snapshot.confirm_close_running = settings.confirm_close_running;
  snapshot.confirm_close_running_mobile = settings.confirm_close_running_mobile;
  snapshot.forward_terminal_notices = settings.forward_terminal_notices;
  // The account's devices are shown only while the host has both its secret and a bound account;
  // with either missing the field keeps its default, even if devices are still stored.
  if (state.network.host_secret && state.network.bound_account) {
    snapshot.account_devices = state.network.account_devices;
  }
  snapshot.port_bridge_statuses = std::move(bridges);
  snapshot.file_server = models::FileServerInfo{};
  snapshot.sync_debug = debug::sync_debug();
  return snapshot;
}

// Takes the client registry's lock, so it has to be called before "desktop state" is taken. A
// device with several connections is listed once, and clients without a device id are passed over.
std::set<std::string> Core::online_device_ids() {
  const std::int64_t now = clock_->unix_ms();
  std::set<std::string> ids;
  auto clients = remote_clients().registry().lock();
  for (const auto& [id, client] : *clients) {
    // The edge of the window counts: at a now of 500000, a client last active at 380000 is online
    // and one at 379999 is not.
    if (client.device_id && client.last_activity_ms >= now - online_window_ms) {
      ids.insert(*client.device_id);
    }
  }
  return ids;
}

// The endpoint and relays are copied out under the lock, so that the overlay part can be put
// together after its release.
models::HostSnapshot Core::snapshot() {
  auto bridges = bridges_->statuses();
  auto key = remote_access_->gate_host_key();
  auto overlay = overlay_->overlay_status();
  auto online = online_device_ids();
  models::HostSnapshot snapshot;
  std::optional<std::string> stored_endpoint;
  models::OverlayRelays relays;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("snapshot");
    snapshot = inner->snapshot_fields(online, std::move(bridges));
    stored_endpoint = inner->store.state().network.endpoint_id;
    relays = relays_in_force(overlay, inner->store.state().network);
    for (auto& device : snapshot.devices) {
      // Set here and not in snapshot_fields, so a window's state, which shares those fields, does
      // not carry it.
      device.push_ready = inner->store.push_route_of(device.id).has_value();
    }
  }
  snapshot.host.key_fingerprint = key.value_or("");
  snapshot.overlay = models::host_overlay(overlay.status, stored_endpoint, relays);
  return snapshot;
}

// Builds one window's state from the shared snapshot fields, the window's own project and
// selection, and the settings. The values fetched first must stay ahead of the lock; those that
// need the stored state are worked out while it is held.
models::DesktopState Core::state_for_window(const std::string& label) {
  auto bridges = bridges_->statuses();
  auto resume = resume_pending();
  auto key = remote_access_->gate_host_key();
  auto overlay = overlay_->overlay_status();
  auto online = online_device_ids();
  models::DesktopState state;
  std::uint16_t port = 0;
  // Taken before the lock, so the time reported below includes the wait for it as well as the
  // build and the firewall query.
  const auto started = clock_->now();
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("state_for_window", label);
    const store::StoredState& stored = inner->store.state();
    const store::Settings& settings = stored.settings;
    state.snapshot = inner->snapshot_fields(online, std::move(bridges));
    const models::OverlayRelays relays = relays_in_force(overlay, stored.network);
    state.snapshot.host.key_fingerprint = key.value_or("");
    state.snapshot.overlay =
        models::host_overlay(overlay.status, stored.network.endpoint_id, relays);
    state.current_project_id = inner->windows.project_of(label);
    state.current_project_origin =
        inner->windows.origin_is_host(label) ? ProjectOrigin::host : ProjectOrigin::user;
    // A window without a project looks up the selection kept under the empty id; when nothing is
    // found, selected_session_id keeps its default.
    auto selected = inner->selected_sessions.find(state.current_project_id.value_or(""));
    if (selected != inner->selected_sessions.end()) state.selected_session_id = selected->second;
    state.open_projects_in_new_windows = settings.open_projects_in_new_windows;
    state.follow_working_directory = settings.follow_working_directory;
    state.sync_debug = debug::sync_debug();
    models::OverlayFacts facts;
    facts.unavailable_reason = overlay.error;
    facts.has_paired_device = !stored.devices.empty();
    // Asked while "desktop state" is held, like is_default_terminal below, so neither call may
    // wait for that lock itself.
    facts.offline = !overlay_->online();
    facts.report = overlay.status;
    facts.stored_endpoint_id = stored.network.endpoint_id;
    // The same relays as in the snapshot's overlay, so the two parts of the window's state cannot
    // disagree; custom_relays carries the stored choice separately, which may differ from what the
    // node was launched with.
    facts.relays = relays;
    facts.custom_relays = stored.network.custom_relays;
    state.remote_access = models::overlay_state(facts);
    state.is_default_terminal = windows().is_default_terminal();
    state.system_prefers_dark = system_dark_.load();
    // Copied out because the firewall is asked only after the lock is released, when the settings
    // may no longer be read.
    port = settings.port;
    if (resume) state.resume = models::ResumeState{*resume};
    state.crash_reports = settings.crash_reports;
    state.account_id = stored.network.bound_account;
    state.desktop_prefs = codec::value_from_tree(codec::to_json_tree(stored.desktop_prefs).get());
  }
  state.firewall = remote_access_->firewall_status(port);
  crash_report_user(state.account_id);
  const auto held = clock_->now() - started;
  // The time is logged only when sync debug is on, and a build of exactly 50 ms does not count as
  // slow.
  if (debug::sync_debug() && held > slow_build) {
    debug::sync_log(
        "lock", debug::format("state_for_window SLOW label={} held={}ms", label,
                              std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
  }
  return state;
}

}  // namespace core
