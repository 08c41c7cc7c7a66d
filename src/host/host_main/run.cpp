#include "host/host_main/run.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include "host/headless_log/headless_log.hpp"
#include "host/host/control_thread.hpp"
#include "host/host/start_line.hpp"
#include "host/host/startup_files.hpp"
#include "host/host_main/exit_state.hpp"
#include "host/paths/paths.hpp"
#include "host/service/service.hpp"
#include "host/updater/build.hpp"
#include "shared/build_id/build_id.hpp"
#include "shared/control/ops.hpp"
#include "shared/debug/log.hpp"

namespace host_main {
namespace {

// The control operations of a host that holds no terminals yet: each exit
// only ends the main loop. `CoreOps` takes its place once `Core` is built:
// "stop" then also deletes the session records and ends every session,
// "takeover" ends them (another login session) or hands them to the keeper.
class EntryOps : public control::ops::HostOps {
 public:
  control::ops::Identity identity() override {
    return control::ops::identity_of_this_process(updater::current_build());
  }
  void stop() override { request_exit(); }
  void end_for_takeover() override { request_exit(); }
  void hand_off_for_takeover() override { request_exit(); }
};

// The host as far as it stands without `Core`: the claim, the start line,
// the startup files, the control socket, the main loop.
int run_entry_host(Args args, HostMode mode) {
  // host::start
  auto claimed = host::claim_for_start(host::start_kind(args));
  if (auto* error = std::get_if<host::StartError>(&claimed)) return start_failed(*error);
  auto claim = std::get<std::optional<control::Claim>>(std::move(claimed));
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return start_failed({false, "could not find the app data directory"});
  host::log_start_line(*data_dir, args);
  // CORE JOINS HERE: DesktopStore::load of the data directory ("could not
  // start: {}" with the load error), Core::new (link, store) and
  // Updater::new (link) make the Host; then Host::serve runs
  // Core::initialize, remote access, the terminal socket, the startup
  // files, the connectivity monitor, the updater, the control thread with
  // CoreOps in place of EntryOps, and the background-host reconciliation.

  // Host::serve, the steps that need no Core:
  host::refresh_startup_files();
  host::ControlThread control;
  if (claim) {
    auto ops = std::make_shared<control::ops::Handler>(std::make_shared<EntryOps>());
    control = host::spawn_control_thread(std::move(*claim), std::move(ops));
  }
  // With Core: the desktop-ops worker and the desktop pipe start here, and a
  // replace_alone start opens the desktop application.
  (void)mode;

  wait_for_exit();
  // With Core: when hand_off_on_exit(), Core::save_session_records and
  // Core::hand_off_for_update; then Core::shutdown.
  control.stop();
  return 0;
}

}  // namespace

HostMode host_mode_from_args(Args args) {
  auto has = [&](std::string_view word) {
    return std::any_of(args.begin(), args.end(),
                       [word](const char* arg) { return arg != nullptr && arg == word; });
  };
  if (host::has_host_flag(args)) return HostMode::host;
  if (has("--replace")) return HostMode::replace_alone;
  return HostMode::none;
}

int run(Args args, const Body& body) {
  debug::set_run_mode(debug::RunMode::headless);
  if (service::started_as_service(args)) {
    service::install_sigterm_handoff([] {
      set_hand_off_on_exit();
      request_exit();
    });
  }
  (void)build_id::BuildId::current(QUORVANE_VERSION);
  headless_log::install();
  debug::set_thread_tag("main");
  return body(args);
}

int start_failed(const host::StartError& error) {
  if (error.another_instance) return 0;
  debug::log("host", "could not start: " + error.message());
  return 1;
}

int run_host(Args args, HostMode mode) {
  return run(args, [mode](Args args) { return run_entry_host(args, mode); });
}

}  // namespace host_main
