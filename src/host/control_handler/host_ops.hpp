// What the control operations need of the host. The host's `CoreOps`
// answers from `Core`, the updater and the service manager; tests give
// recorders. Each method names the thread it is called on: the control
// thread's connection task (must not block), the blocking pool, or a task
// of the host's runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "shared/base/result.hpp"
#include "shared/control_ops/records.hpp"
#include "shared/models/pairing.hpp"
#include "shared/store/settings.hpp"

namespace control_handler {

class HostOps {
 public:
  virtual ~HostOps() = default;

  // Connection task.
  virtual control_ops::Identity identity() = 0;
  virtual control_ops::PowerState power() = 0;

  // After-answer actions, each on a thread of its own, at most one of them
  // per process. Each ends with the main loop asked to end.
  // "stop": the user's exit (session records deleted, every session ended).
  virtual void stop() = 0;
  // "takeover" from another login session: the sessions end with the host.
  virtual void end_for_takeover() = 0;
  // "takeover" from this login session: the sessions go to the keeper for
  // the new host to adopt.
  virtual void hand_off_for_takeover() = 0;

  // Blocking pool. Errors are texts for a person.
  virtual control_ops::HostStatus status() = 0;
  virtual control_ops::DeviceList devices() = 0;
  virtual base::Result<void> remove_device(const std::string& id) = 0;
  virtual base::Result<void> reset_settings(store::ResetScope scope) = 0;
  virtual base::Result<void> set_background(bool enabled) = 0;
  virtual service::ServiceStatus background_status() = 0;
  virtual base::Result<void> set_keep_device_awake(bool on) = 0;
  virtual base::Result<void> set_keep_screen_on(bool on) = 0;
  // Refreshes the verdict, tells every window, and gives it for the port the
  // host listens on.
  virtual models::FirewallStatus refresh_firewall() = 0;
  // Opens a pairing window (its grant written for the gate); the error is
  // the whole chain of causes, joined by ": ".
  virtual base::Result<models::PairingPayload> start_pairing() = 0;
  // Whether devices on the network can reach the host through the firewall.
  virtual bool firewall_reachable() = 0;
  // The window of a "pair" that ended without a device: its grant goes and
  // the gate's pairing file is written again, so the token is dead at once.
  virtual void end_pairing(const std::string& token) = 0;

  // Host runtime: the updater's work, then its status.
  virtual boost::asio::awaitable<models::UpdateStatus> check_for_update() = 0;
  virtual boost::asio::awaitable<models::UpdateStatus> install_update() = 0;
};

// This process's identity with the given build number: the executable's
// path (invalid UTF-8 replaced), the run mode, the pid and the version.
control_ops::Identity identity_of_this_process(std::uint64_t build);

}  // namespace control_handler
