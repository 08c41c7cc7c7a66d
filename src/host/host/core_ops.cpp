/*
 * Answers the control socket's operations from the running host. Each operation is passed to the
 * core, the updater, the firewall check or the background service, and their results are put into
 * the control protocol's types. The status report gathers from all of these at the time of the
 * call, while the start time and the service flag are fixed at construction. Two small helpers
 * work out the uptime and whether the process was started with a given argument.
 */
#include "host/host/core_ops.hpp"

#include <fstream>
#include <iterator>

#include "host/core/awake/keep_awake.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/switches/switches.hpp"
#include "host/firewall/verdict.hpp"
#include "host/host/host.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/updater/build.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/clock.hpp"

namespace host {
namespace {

using control_ops::DeviceList;

// --- devices -------------------------------------------------------------

// Removing a device from this computer: a device that came with an account
// may not come back by its account certificate alone; then it is revoked.
base::Result<void> remove_device_from_core(core::Core& core, const std::string& id) {
  // The refusal must succeed first. If it fails, its error is returned and the device stays
  // paired, rather than being revoked while its certificate could still bring it back.
  if (auto refused = core.pairing().refuse_certificates_for_removal(id); !refused) return refused;
  return core.pairing().revoke_device(id);
}

}  // namespace

std::uint64_t uptime_seconds(std::chrono::system_clock::time_point since,
                             std::chrono::system_clock::time_point now) {
  // The system clock can be set back while the host runs; without this check a negative span would
  // turn into a huge unsigned number. A span of 90.9 seconds gives 90.
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

bool started_with_clean_environment() {
  // Linux lists the arguments here, each ended by a NUL byte. If the file cannot be opened, the
  // text is empty and the answer is false.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last argument without its NUL ends at the end of the text.
    if (end == std::string::npos) end = all.size();
    // The whole argument must match, so a longer one that merely begins with this text does not
    // count.
    if (std::string_view(all).substr(start, end - start) == "--environment-cleaned") return true;
    // Steps over the NUL: with "host" as the first argument, its NUL is at 4 and the next argument
    // starts at 5.
    start = end + 1;
  }
  return false;
}

// `stop_input` must hold a callable, since the takeover hand-off calls it without a check.
CoreOps::CoreOps(std::shared_ptr<core::Core> core, std::shared_ptr<updater::Updater> updater,
                 std::chrono::system_clock::time_point started, bool service_run,
                 std::function<void()> stop_input)
    : core_(std::move(core)),
      updater_(std::move(updater)),
      started_(started),
      service_run_(service_run),
      stop_input_(std::move(stop_input)) {}

control_ops::Identity CoreOps::identity() {
  return control_handler::identity_of_this_process(updater::current_build());
}

control_ops::PowerState CoreOps::power() {
  const store::Settings settings = core_->stored_settings();
  // The first two values are the stored wishes; the text tells what the core's keep-awake part
  // currently reports.
  return control_ops::PowerState{
      settings.keep_device_awake, settings.keep_screen_on,
      std::string(core::awake::inhibition_text(core_->keep_awake().inhibition()))};
}

void CoreOps::stop() {
  exit_by_user(*core_);
}

void CoreOps::end_for_takeover() {
  core_->end_for_takeover();
}

void CoreOps::hand_off_for_takeover() {
  // What the clients typed reaches the sessions while this host holds them;
  // what they type after goes to the next host.
  stop_input_();
  core_->hand_off_for_update();
}

std::uint16_t CoreOps::configured_port() {
  return core_->remote_access().configured_port();
}

control_ops::HostStatus CoreOps::status() {
  control_ops::HostStatus status;
  const auto devices = core_->paired_devices();
  const store::StoredHost host = core_->stored_host();
  const auto [active, open] = core_->session_counts();
  const control_ops::Identity me = identity();

  status.exe = me.exe;
  status.mode = me.mode;
  status.pid = me.pid;
  status.session_id = me.session_id;
  status.version = me.version;
  status.serving_since = store::rfc3339(started_);
  status.uptime_seconds = uptime_seconds(started_, std::chrono::system_clock::now());
  status.host_id = host.id;
  status.host_name = host.name;
  status.port = configured_port();
  // The port devices reach now: the gate's own once it reported one (a
  // setting changed since, or 0 for "any", differs from it).
  status.listening_port = core_->remote_access().lan_port();
  std::uint64_t online = 0;
  // Both device counts come from the one list read above, so the online count cannot exceed the
  // total: three devices with one online give 1 and 3.
  for (const auto& device : devices) online += device.online ? 1 : 0;
  status.devices = control_ops::DeviceCounts{online, devices.size()};
  status.sessions = control_ops::SessionCounts{active, core_->local_terminal_count(), open};

  // Makes the field present but empty, so a host without a live keeper reports that there is none
  // instead of leaving the field unset.
  status.terminal_keeper.emplace(std::nullopt);
  // The local `client` keeps the same connection for the check and both reads below, even if the
  // core replaces its own meanwhile.
  if (auto client = core_->keeper_client(); client && client->alive()) {
    status.terminal_keeper.emplace(
        control_ops::KeeperLink{client->keeper_pid(), client->route_count()});
  }
  status.clean_environment = started_with_clean_environment();
  status.firewall = firewall::status_report({});
  status.update = updater_->status();
  status.background = background_status();
  return status;
}

DeviceList CoreOps::devices() {
  // The snapshot's view, as every device sees it: online, account binding,
  // the sessions each views and its bridges' status are current there.
  models::HostSnapshot snapshot = core_->snapshot();
  DeviceList list;
  // The snapshot is a local of this call, so its lists can be moved out instead of copied.
  list.devices = std::move(snapshot.devices);
  list.port_bridge_status = std::move(snapshot.port_bridge_statuses);
  return list;
}

base::Result<void> CoreOps::remove_device(const std::string& id) {
  return remove_device_from_core(*core_, id);
}

base::Result<void> CoreOps::reset_settings(store::ResetScope scope) {
  return core_->preferences().reset_settings(scope);
}

base::Result<void> CoreOps::set_background(bool enabled) {
  // The service context is built anew for each call, here and in the status query, from the same
  // service flag, so both act on the same view of how this host was started.
  return service::set_background_enabled(service::Context::system(service_run_), enabled);
}

service::ServiceStatus CoreOps::background_status() {
  return service::service_status(service::Context::system(service_run_));
}

base::Result<void> CoreOps::set_keep_device_awake(bool on) {
  return core_->switches().set(core::switches::Switch::keep_device_awake, on);
}

base::Result<void> CoreOps::set_keep_screen_on(bool on) {
  return core_->switches().set(core::switches::Switch::keep_screen_on, on);
}

models::FirewallStatus CoreOps::refresh_firewall() {
  // Judged for the configured port, which can differ from the listening port that `status` reports
  // beside it.
  return firewall::status_for(configured_port(), {});
}

base::Result<models::PairingPayload> CoreOps::start_pairing() {
  return core_->pairing().start_pairing();
}

bool CoreOps::firewall_reachable() {
  // Works out the full firewall status anew at each call; nothing is cached here.
  return refresh_firewall().reachable;
}

void CoreOps::end_pairing(const std::string& token) {
  core_->pairing().end_pairing(token);
}

boost::asio::awaitable<models::UpdateStatus> CoreOps::check_for_update() {
  // What the check itself returns is not used: the caller gets the updater's status, read only
  // after the check has finished. The coroutine reaches the updater through this object, which
  // must therefore outlive it.
  co_await updater_->check();
  co_return updater_->status();
}

boost::asio::awaitable<models::UpdateStatus> CoreOps::install_update() {
  // The same order as for the check: a status read before the wait would describe the state before
  // the install.
  co_await updater_->install();
  co_return updater_->status();
}

}  // namespace host
