// The per-user service manager, systemd's user instance, as the program sees
// it: a narrow door (`Manager`) through which `systemctl --user` is run with
// a list of arguments, and a reader of what it says about one unit. The
// modules that install services talk only to `Manager`, so their tests can
// put a recording stand-in in its place.
//
// A user manager that answers at all answers in milliseconds; the bound on
// every call only keeps a wedged bus from holding a caller (a host starting
// up, a desktop operation) for long.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_services/child.hpp"
#include "shared/base/result.hpp"

namespace platform::user_services {

// The bound on one `systemctl --user` call.
inline constexpr std::chrono::milliseconds systemctl_timeout{10'000};

class Manager {
 public:
  virtual ~Manager() = default;
  // Runs `systemctl --user` followed by `args` and waits for it; the error
  // says why it could not be run or gave no answer in time.
  virtual base::Result<Finished> systemctl(const std::vector<std::string>& args) = 0;
};

// The real user manager. One instance per process; any thread.
Manager& system_manager();

// What the manager says about one unit: the properties asked for by
// `unit_status_args`.
struct UnitStatus {
  std::string load_state;       // "loaded", "not-found", "bad-setting", ...
  std::string active_state;     // "active", "activating", "inactive", "failed", ...
  std::string unit_file_state;  // "enabled", "disabled", "" when there is no file, ...

  // The manager has read the unit's file.
  bool known() const { return load_state == "loaded"; }
  // The unit is started with the user's session.
  bool enabled() const {
    return unit_file_state == "enabled" || unit_file_state == "enabled-runtime";
  }
  // The unit's process runs, or the manager is (re)starting it.
  bool running() const {
    return active_state == "active" || active_state == "activating" || active_state == "reloading";
  }
};

// The arguments that ask for a unit's status: `show` with the three properties.
std::vector<std::string> unit_status_args(std::string_view unit);

// Reads the "Key=value" lines of `show`; unknown keys are skipped, missing
// ones stay empty.
UnitStatus parse_unit_status(std::string_view show_output);

// The unit's status, or the error that says no user manager answered (the
// program could not run, timed out, or the manager refused the question).
base::Result<UnitStatus> unit_status(Manager& manager, std::string_view unit);

}  // namespace platform::user_services
