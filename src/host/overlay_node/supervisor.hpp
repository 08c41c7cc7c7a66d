// The overlay node as the host keeps it: exactly one node running with the
// relay settings in force, started again after it dies with a growing pause,
// restarted at once when the settings change, and stopped while something it
// needs is missing. The node is an outside program; the host and it talk
// through its command line, one environment variable, its standard input
// (whose end tells it the host is gone) and `status.json` in its state
// directory.
//
// Locks: "overlay" guards `OverlayProcess` and is held across one whole step:
// the poll of the child, the read of its status, the preparation of its
// directory and its start. The calls that decide the preconditions run before
// it is taken; `Calls::overlay_address` is also asked under it (it takes the
// gate's lock, which comes after "overlay").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gate_companion/child.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/overlay.hpp"

namespace overlay_node {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view node_file_name = "iroh-node";
inline constexpr std::string_view node_bin_variable = "QUORVANE_IROH_NODE_BIN";
inline constexpr std::string_view node_dir_variable = "QUORVANE_IROH_NODE_DIR";
inline constexpr std::string_view state_dir_variable = "QUORVANE_OVERLAY_STATE_DIR";
inline constexpr std::string_view disable_variable = "QUORVANE_DISABLE_OVERLAY";
inline constexpr const char* token_variable = "QUORVANE_RELAY_TOKEN";

inline constexpr std::string_view disabled_problem = "Remote access is turned off for this run.";
inline constexpr std::string_view missing_problem =
    "The remote access component is missing from this build. Update the desktop app.";
inline constexpr std::string_view no_gate_problem = "The gate is not running.";
inline constexpr std::string_view missing_failure =
    "The remote access component is missing from this build.";
inline constexpr std::string_view no_state_dir_failure =
    "Could not determine the overlay node's state directory.";

// The pause before a node that died `failures` times in a row under the same
// settings starts again: 4, 8, 16, 32, then 60 s.
std::chrono::seconds restart_delay(std::uint32_t failures);

// The node's arguments after the program: "--state-dir", "--serve-to",
// "--relays" with the relay set without its token, "--exit-with-parent".
std::vector<std::string> node_arguments(const std::filesystem::path& state_dir,
                                        std::string_view serve_to,
                                        const models::OverlayRelays& relays);

// The node's environment: `environment` ("NAME=value" lines) without any
// relay token it carries, plus the relay set's token when it has one. The
// token reaches the node only from the user's relay settings.
std::vector<std::string> node_environment(const std::vector<std::string>& environment,
                                          const models::OverlayRelays& relays);

// What the window state, the snapshot and pairing read: a copy taken under
// "overlay".
struct View {
  std::optional<models::OverlayRelays> launched;  // the set the last node was started with
  std::optional<models::OverlayNodeStatus> status;
  std::optional<std::string> error;  // the supervisor's last problem, for users

  bool operator==(const View&) const = default;
};

// What "overlay" guards.
struct OverlayProcess {
  std::optional<models::OverlayRelays> launched;
  std::optional<models::OverlayNodeStatus> status;
  std::optional<std::string> error;
  std::unique_ptr<gate_companion::GateChild> child;
  std::optional<Instant> next_start;  // none: a node may start at once
  std::uint32_t failures = 0;         // saturating
  bool closed = false;                // the host is going: no node starts again

  // Kills the child and reaps it (errors ignored), closes its pipe, clears
  // the child and the status; the rest stays.
  void stop();
};

// What the supervisor asks of the host. Every call may come from any
// thread that runs a step.
struct Calls {
  // Whether this run has remote access turned off.
  std::function<bool()> disabled;
  // The node's executable as found, none when not found.
  std::function<std::optional<std::filesystem::path>()> find_executable;
  // The gate's overlay address; none while no gate runs.
  std::function<std::optional<std::string>()> overlay_address;
  // The node's state directory, or the failure's text.
  std::function<base::Result<std::filesystem::path>()> state_dir;
  std::function<Instant()> now;
  // This process's environment as "NAME=value" lines.
  std::function<std::vector<std::string>()> environment;
};

class Supervisor {
 public:
  explicit Supervisor(Calls calls);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  struct Step {
    View before, after;
  };
  // One step against the relay set in force: stops the node when a
  // precondition fails (the problem becomes the error), reads the running
  // node's status, or starts a node when none runs under these settings and
  // no pause is pending. Counts a death under unchanged settings and sets
  // its pause; a status with a home relay resets both. Answers the copies
  // before and after, for the caller to save the endpoint id and broadcast.
  Step step(const models::OverlayRelays& choice);

  // Stops the node and clears the count and the pause.
  void retry();
  // Stops the node for good: later steps change nothing.
  void close();
  View view();

  // For tests: the count of deaths, the pending pause's end, the child's pid.
  std::uint32_t failures();
  std::optional<Instant> next_start();

 private:
  // Starts a node; the failure's text with its causes.
  base::Result<void> spawn(OverlayProcess& process, const models::OverlayRelays& choice);

  Calls calls_;
  locks::Mutex<OverlayProcess> process_{"overlay"};
};

}  // namespace overlay_node
