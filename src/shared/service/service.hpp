// The background host: a host that the user's service manager (systemd's user
// instance) starts at login and restarts when it fails, so terminals and
// remote access do not depend on the desktop window. This module writes and
// removes its unit file, switches the unit on and off through
// `systemctl --user`, reads its state, makes the one-time offer to turn it
// on, hands the terminals over when the manager stops a service-run host, and
// starts a host for the desktop application when none runs (`launch_host`).
//
// Nothing is kept in memory: every answer is read afresh from the file system
// and from the manager. Every function takes a `Context` that says where
// those are; `Context::system` gives the real ones, tests give their own.
// Plain blocking calls for any thread; those that ask the manager wait for
// `systemctl` (each call bounded, see platform/user_services).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/user_services/user_services.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"
#include "shared/locks/mutex.hpp"

namespace service {

namespace fs = std::filesystem;

// Shared with the login item and the command line as one byte.
enum class BackgroundState : std::uint8_t {
  off = 0,             // the unit file is absent
  on = 1,              // the file exists and the manager runs the unit, enabled
  needs_approval = 2,  // the file exists but the manager does not run it
  unavailable = 3,     // no installed app, no home folder or no user manager
};

// "Off", "On", "NeedsApproval", "Unavailable": the words the kick-start's
// error uses for a state.
std::string_view state_name(BackgroundState state);

// The unit's name: the application's identifier, ".background" and ".service".
inline constexpr std::string_view label = "com.quorvane.desktop.background";
inline constexpr std::string_view unit_name = "com.quorvane.desktop.background.service";
// The empty file in the support folder that records that the offer was made.
inline constexpr std::string_view offer_marker = "background-host-offered";

// Where the answers come from. The manager is not owned and outlives the context.
struct Context {
  platform::user_services::Manager* manager = nullptr;
  // The executable the unit runs: the running one, only when it lies in an
  // install tree (a development build has none).
  std::optional<fs::path> host_exe;
  // The executable `launch_host` starts: the running one.
  base::Result<fs::path> running_exe = base::fail("the running executable could not be located");
  // The folder of user units, $XDG_CONFIG_HOME/systemd/user; none without a home.
  std::optional<fs::path> unit_dir;
  // The application's support folder, which holds the offer marker.
  std::optional<fs::path> support_dir;
  // This process is the host the manager runs (`started_as_service`).
  bool service_run = false;
  // The environment a host started as a process takes ("NAME=value" each);
  // this process's when not given.
  std::optional<std::vector<std::string>> env;
  // Waits between the manager's checks; tests pass one that returns at once.
  std::function<void(std::chrono::milliseconds)> pause;

  // The real places, for a process whose role is decided by `service_run`.
  static Context system(bool service_run);
};

// The status record of the desktop operation and the command line.
struct ServiceStatus {
  bool enabled = false;         // on or needs approval
  bool needs_approval = false;  // needs approval
  bool available = false;       // not unavailable

  bool operator==(const ServiceStatus&) const = default;
};

// --- the unit file -------------------------------------------------------

// The unit file's text for one executable: the same bytes every time for the
// same path, since the installed file is compared with it. Error: "The
// background host cannot run from a path with quotes, backslashes or control
// characters: <path>" (the manager refuses such executable names).
base::Result<std::string> agent_unit(const fs::path& exe);

// The path as the quoted program of an ExecStart= line; none when the
// manager cannot run a program of that name (not UTF-8, or holding '"', "'",
// a backslash or a control byte).
std::optional<std::string> exec_start_word(std::string_view path);

// The unit file's path; none without a unit folder.
std::optional<fs::path> unit_path(const Context& context);

// --- state ---------------------------------------------------------------

// The manager's status of the unit, or why no manager answered. The first
// time no manager answers, the process logs it once (category "service").
base::Result<platform::user_services::UnitStatus> read_unit_status(const Context& context);

// The manager runs the unit and starts it with the session.
bool agent_loaded(const Context& context);

BackgroundState background_state(const Context& context);

ServiceStatus service_status(const Context& context);

// --- switching -----------------------------------------------------------

// Stops and disables the unit when the manager knows it as enabled or
// running, then waits (40 checks, 250 ms apart) for it to be gone.
void bootout_background_host(const Context& context);

// The unit file and the manager's record of it are one set: switching the
// background host (`apply_background`, `set_background_enabled`, the
// one-time offer) holds this lock from its first look at the state to its
// last write, so a switch from the window, one from the command line and the
// host's own reconcile never interleave.
locks::Mutex<std::monostate>& unit_lock();

// Installs (on) or removes (off) the unit; the resulting state or an error
// text. Unless `forced`, turning on a unit that runs from an unchanged file
// does nothing.
base::Result<BackgroundState> apply_background(const Context& context, bool enabled, bool forced);

// The switch the user operates.
base::Result<void> set_background_enabled(const Context& context, bool enabled);

// True when the background host is on afterwards; turns it on the first time
// it finds it off (once per user, recorded by the offer marker).
bool offer_once_in_background(const Context& context);

// What the start-up reconcile did.
struct Reconciled {
  enum class Kind {
    nothing,     // no unit to mend, or no manager to ask
    booted_out,  // the unit file was gone but the manager still ran or enabled it
    pointed,     // the unit now runs this executable
    failed,      // it should have, but `error` says why not
  };
  Kind kind = Kind::nothing;
  std::string error;
};

// Brings the manager in line with the unit file at a host's start (not the
// service-run host's): a unit whose file is gone is booted out; a file that
// does not hold this executable's unit text, or a unit the manager does not
// run, is turned on again (`apply_background`, on, not forced).
Reconciled reconcile_background_host(const Context& context);

// Makes the manager start (or restart) its host.
base::Result<void> kickstart_background_host(const Context& context);

// --- the service-run host ------------------------------------------------

// True when any argument is exactly "--service".
bool started_as_service(std::span<char* const> args);

// Blocks SIGTERM in the calling thread (the host's main thread, before it
// starts any other, so every thread inherits the block) and starts the thread
// "sigterm", which waits for it and then calls `hand_off` once. The host
// passes a function that sets its hand-off-on-exit flag and asks the main
// loop to end (`host_main::request_exit`), so the manager's stop hands the
// terminals to the keeper instead of ending the user's shells.
void install_sigterm_handoff(std::function<void()> hand_off);

// --- starting a host -----------------------------------------------------

// Starts a host: through the manager when the background host is on (or the
// one-time offer just turned it on), answering no process id; otherwise as a
// detached process (`start_host_process`), answering its id.
base::Result<std::optional<pid_t>> launch_host(const Context& context, bool replace);

// Runs the running executable with "--replace" (when `replace`) and "--host"
// in its own folder, in a new session, with null standard streams and none of
// this process's other descriptors; it is not this process's child, so it
// never lingers as a zombie. Answers its process id.
base::Result<pid_t> start_host_process(const Context& context, bool replace);

}  // namespace service

template <>
struct codec::Describe<service::ServiceStatus> {
  using R = service::ServiceStatus;
  static constexpr std::string_view name = "ServiceStatus";
  static constexpr auto fields = codec::Fields{
      // A reader of another build's answer takes a missing switch as off,
      // and the service as there unless it says otherwise.
      codec::field("enabled", &R::enabled).or_default(),
      codec::field("needsApproval", &R::needs_approval).or_default(),
      codec::field("available", &R::available).or_default([] { return true; }),
  };
};
