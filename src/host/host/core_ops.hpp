// The control operations of a host that holds terminals: what the control
// table asks of the host, answered from `Core`, the updater, the service
// manager and the firewall. "stop" is the user's exit: the session records go
// and every session ends with the host. "takeover" ends the sessions when the
// new host runs in another login session, else hands them to the keeper for
// it.
//
// Some operations need parts of the host that are not in this build (the
// client registry and pairing grants, device removal, the keep-awake
// switches). Each of those answers its operation's refusal from one function
// below, named after the part it waits for, so that wiring it is one change.
//
// Shared by the control thread's connections; the exits run on the threads
// the control server gives its after-answer actions, and each ends with the
// desktop link's exit, which ends the main loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "host/control_handler/host_ops.hpp"
#include "host/core/core.hpp"
#include "host/updater/updater.hpp"
#include "shared/models/pairing.hpp"
#include "shared/store/desktop_store.hpp"

namespace host {

class CoreOps final : public control_handler::HostOps {
 public:
  // `stop_input` stops the terminal socket's input before a hand-off
  // (`local_clients::Server::input_stopper`).
  CoreOps(
      std::shared_ptr<core::Core> core, std::shared_ptr<updater::Updater> updater,
      std::chrono::system_clock::time_point started, bool service_run,
      std::function<void()> stop_input = [] {});

  control_ops::Identity identity() override;
  control_ops::PowerState power() override;
  void stop() override;
  void end_for_takeover() override;
  void hand_off_for_takeover() override;

  control_ops::HostStatus status() override;
  control_ops::DeviceList devices() override;
  base::Result<void> remove_device(const std::string& id) override;
  base::Result<void> reset_settings(store::ResetScope scope) override;
  base::Result<void> set_background(bool enabled) override;
  service::ServiceStatus background_status() override;
  base::Result<void> set_keep_device_awake(bool on) override;
  base::Result<void> set_keep_screen_on(bool on) override;
  models::FirewallStatus refresh_firewall() override;
  base::Result<models::PairingPayload> start_pairing() override;
  bool firewall_reachable() override;
  void end_pairing(const std::string& token) override;

  boost::asio::awaitable<models::UpdateStatus> check_for_update() override;
  boost::asio::awaitable<models::UpdateStatus> install_update() override;

  // When the control server started serving with these operations.
  std::chrono::system_clock::time_point started() const { return started_; }

 private:
  // The configured LAN port; also the port the host listens on until a gate
  // reports its own.
  std::uint16_t configured_port();

  std::shared_ptr<core::Core> core_;
  std::shared_ptr<updater::Updater> updater_;
  std::chrono::system_clock::time_point started_;
  bool service_run_;
  std::function<void()> stop_input_;
};

// Seconds from `since` to `now`, rounded toward zero, never below 0.
std::uint64_t uptime_seconds(std::chrono::system_clock::time_point since,
                             std::chrono::system_clock::time_point now);

// Whether an argument of this process is exactly "--environment-cleaned".
bool started_with_clean_environment();

}  // namespace host
