// Starting the desktop application from the host: after a start with
// "--replace" alone (the help promises the app's window then), and when a
// session must be shown with no desktop application connected. The program
// is `QUORVANE_APP_EXE` when set, else this executable, run without
// arguments (or "--focus-session" and a session id) in its own folder, in a
// new session of its own with its standard streams on nothing; it is not
// waited for. Launches less than 10 s apart start one application.
//
// Any thread; the hold-off time is kept under a lock of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/clock.hpp"
#include "shared/base/result.hpp"

namespace host_main {

inline constexpr std::chrono::seconds launch_hold_off{10};

// The program and arguments of a launch; none when no executable is known.
std::optional<std::vector<std::string>> client_command(std::optional<std::string> app_exe,
                                                       std::optional<std::string> running_exe,
                                                       const std::optional<std::string>& session);

class ClientLauncher {
 public:
  using Start = std::function<base::Result<pid_t>(const std::vector<std::string>& argv)>;

  // The real clock and a detached spawn.
  ClientLauncher();
  ClientLauncher(std::shared_ptr<base::Clock> clock, Start start);

  // Starts the application unless one was started (or tried) less than
  // launch_hold_off ago. Logs (category "client") "started the desktop
  // client pid={}" or "could not start the desktop client: {}"; nothing is
  // reported to the caller.
  void launch(const std::optional<std::string>& session);

 private:
  std::shared_ptr<base::Clock> clock_;
  Start start_;
  std::mutex mutex_;
  std::optional<base::Clock::Mono> last_;
};

// The process's launcher.
ClientLauncher& client_launcher();

}  // namespace host_main
