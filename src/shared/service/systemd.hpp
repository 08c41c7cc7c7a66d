// The manager's verbs the background host uses (see systemd.cpp for how they
// stand in for a per-user agent's). Internal to this module.
#pragma once

#include "shared/service/service.hpp"

namespace service::systemd {

// The manager runs the unit and starts it with the session: the unit is on.
inline bool loaded(const platform::user_services::UnitStatus& status) {
  return status.known() && status.enabled() && status.running();
}

// The manager would start the unit now or at login: booting it out has work to do.
inline bool present(const platform::user_services::UnitStatus& status) {
  return status.known() && (status.enabled() || status.running());
}

// Reloads the unit files and enables and starts the unit; true when both worked.
bool bootstrap(const Context& context);
// Stops and disables the unit; the outcome is read afterwards, not here.
void bootout(const Context& context);
// Disables the unit without stopping it (for the service-run host itself).
void disable(const Context& context);
// Makes the manager read the unit files again (after the file was removed).
void forget(const Context& context);
// Restarts the unit: "systemctl --user restart <unit> exited with <how>"
// when the manager refuses, the run's error when it cannot be asked.
base::Result<void> kickstart(const Context& context);

}  // namespace service::systemd
