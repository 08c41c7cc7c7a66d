// Remote access as the host runs it: the gate companion (its secret, its
// launches and supervision, what it reported) and the firewall's verdict the
// state shows. One per Core, reached through `Core::remote_access()`.
//
// Locks: "firewall status" is a leaf. The
// gate's launch lock is held across a whole launch of the gate and comes
// before "desktop state", "remote clients" and "gate" (the companion's own).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/firewall.hpp"

namespace gate_companion {
class Companion;
}

namespace core {
class Core;
}

namespace core::remote_access {

class RemoteAccess {
 public:
  explicit RemoteAccess(Core& core);
  ~RemoteAccess();
  RemoteAccess(const RemoteAccess&) = delete;
  RemoteAccess& operator=(const RemoteAccess&) = delete;

  // ---- The gate companion (gate.cpp) ----
  // Draws the gate's secret and makes the companion for the stored LAN
  // port; once, before anything else asks for the gate.
  void make_gate_companion(std::uint16_t lan_port);
  // Launches the gate for the loopback listener's port (serialised with
  // the supervisor's launches); the error is the message with its causes.
  base::Result<void> start_gate(std::uint16_t app_port);
  // Starts the thread that launches the gate again when it stops; once.
  void supervise_gate();
  // Ends the supervisor and lets the gate go, as at the host's exit.
  void stop_gate();
  // A gate runs and reported its status.
  bool gate_running();
  // What the running gate reported: its host key and the address the
  // overlay node forwards to; none while no gate is ready.
  std::optional<std::string> gate_host_key();
  std::optional<std::string> gate_overlay_address();
  // The stored settings' port, and the LAN port in force: the setting until
  // a gate reports the port it listens on.
  std::uint16_t configured_port();
  std::uint16_t lan_port();
  // The loopback listener's port the gate forwards to; 0 before a launch.
  std::uint16_t app_port() const;
  // Whether the gate was started (local pairing waits for it).
  void set_gate_ready(bool ready);
  bool gate_ready() const;
  // The secret the gate presents on every connection it forwards.
  const std::string& gate_secret() const { return gate_secret_; }
  // ---- end of the gate companion ----

  // The firewall's last verdict, for the given port.
  models::FirewallStatus firewall_status(std::uint16_t port);
  void set_firewall_status(models::FirewallStatus status);

 private:
  Core& core_;
  std::string gate_secret_;
  // The gate companion and its "gate" lock, made with the secret.
  std::shared_ptr<gate_companion::Companion> gate_;
  locks::Mutex<models::FirewallStatus> firewall_{"firewall status"};
};

}  // namespace core::remote_access
