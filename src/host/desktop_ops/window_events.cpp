/*
 * Passes the application's news about itself and its windows on to Core's window registry. The two
 * that end a client or a window also end the device pairing tied to it, before Core is told.
 * Nothing is kept between calls, so the order of events is the caller's to keep.
 */
#include "host/desktop_ops/window_events.hpp"

#include "host/core/core.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_ops/devices.hpp"

namespace desktop_ops::window_events {

void client_attached(Services& services, const desktop_pipe::Hello& hello) {
  std::vector<core::windows::ClientWindow> windows;
  // The pipe's records are copied field by field into Core's own types, so Core does not depend on
  // the wire format.
  for (const auto& window : hello.windows) {
    windows.push_back({window.label, window.project_id, window.focused});
  }
  std::vector<core::windows::ReopenWindow> reopen;
  for (const auto& window : hello.reopen) reopen.push_back({window.project_id, window.focused});
  services.core->windows().client_attached(windows, reopen, hello.focus_session);
}

void client_detached(Services& services, const std::vector<std::string>& labels) {
  // Ends pairing for the whole client, whatever labels are given, even none.
  devices::end_pairing_windows(services);
  services.core->windows().client_detached(labels);
}

void focused(Services& services, const std::string& label, bool focused) {
  if (focused) {
    services.core->windows().mark_window_focused(label);
  } else {
    services.core->windows().mark_window_blurred(label);
  }
}

void observed(Services& services, const desktop_pipe::ObservedWindow& observed) {
  services.core->windows().observe_window(observed);
}

void closed(Services& services, const std::string& label) {
  // Narrower than on detach: just this window's pairing ends.
  devices::end_window_pairing(services, label);
  services.core->windows().unregister_window(label);
}

}  // namespace desktop_ops::window_events
