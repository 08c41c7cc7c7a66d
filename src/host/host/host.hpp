// The started host: the shared `Core`, the shared updater and the claimed
// control socket, from `host::start` until the process ends. `start` claims
// the socket, loads the state file and builds `Core` and the updater;
// `Host::serve` then brings the host into service.
//
// Made and served on the main thread; the control thread it starts shares
// `Core` and the updater, never the `Host` itself.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/host/control_thread.hpp"
#include "host/host/data_lock.hpp"
#include "host/host/start.hpp"
#include "host/local_clients/local_clients.hpp"
#include "host/updater/updater.hpp"
#include "shared/base/result.hpp"
#include "shared/control/claim.hpp"

namespace host {

class Host {
 public:
  Host(std::shared_ptr<core::Core> core, std::shared_ptr<updater::Updater> updater,
       std::optional<control::Claim> claim, bool service_run,
       std::optional<DataLock> data_lock = std::nullopt);

  // Brings the host into service, in this order: `Core::initialize` (the
  // keeper's sessions adopted), remote access, the terminal socket, the
  // shell startup files, the connectivity monitor, the updater, the
  // "control" thread on the claimed socket (none without a claim), the
  // background-host registration and, unless the service manager started
  // this host, the one-time offer to run in the background. Only a failed
  // initialisation is an error: its text. Once, on the main thread.
  base::Result<void> serve();

  const std::shared_ptr<core::Core>& core() const { return core_; }
  // Before the sessions go to the keeper: the terminal socket's clients stop
  // typing into this host (`local_clients::Server::input_stopper`).
  void stop_terminal_input() const { terminal_socket_.input_stopper()(); }
  const std::shared_ptr<updater::Updater>& updater() const { return updater_; }
  // The user's exit (a window's "stop_host"): `exit_by_user` of the core.
  void exit_by_user() const;
  bool serves_control() const { return control_.running(); }

 private:
  // The steps of serving that their own parts of the host bring; each is
  // empty until that part runs in the host.
  void start_remote_access();
  void start_terminal_socket();
  void start_connectivity_monitor();
  void start_updater();
  void reconcile_background_host();
  void offer_background_host();

  void start_control_thread();

  std::shared_ptr<core::Core> core_;
  std::shared_ptr<updater::Updater> updater_;
  std::optional<control::Claim> claim_;  // until the control thread takes it
  bool service_run_;
  std::optional<DataLock> data_lock_;  // held for the host's life
  ControlThread control_;
  local_clients::Server terminal_socket_;
};

// The user asked the host to quit (the control socket's "stop", a window's
// "stop_host"): noted so that the sessions are not kept for a next host,
// Core shut down (the desktop application told the host leaves), then the
// main loop asked to end. Any thread but the runtime's.
void exit_by_user(core::Core& core);

// host::start: the claim (`claim_for_start`), the data directory ("could
// not find the app data directory") and its lock (`take_data_lock`; a held
// one is the error `data_folder_held_text`), the state file "quorvane.json" in it
// (`DesktopStore::load`; its error), the start line, `Core::create` with
// `link` and the updater. Every error after the claim releases the socket.
std::variant<std::shared_ptr<Host>, StartError> start(std::shared_ptr<core::DesktopLink> link,
                                                      Args args);

}  // namespace host
