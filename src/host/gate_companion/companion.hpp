// The gate companion as the host runs it: finding its executable, starting
// it with its arguments and secret, waiting until `status.json` says it is
// ready, and a supervisor that starts it again when it stops, waiting longer
// after every failed attempt.
//
// Locks: the launch lock (a plain mutex: a launch that failed by an
// exception leaves nothing half done that a later launch would trip over)
// serialises launches and is held for a whole launch, up to about 10 s; it
// comes before "gate", which guards `GateProcess` and is held only for short
// reads and writes, never while killing, starting, writing files or waiting.
// The host's own calls (`write_state_files`, `broadcast`) run with the
// launch lock held and "gate" free.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/gate_companion/child.hpp"
#include "host/gate_companion/status.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace gate_companion {

// How long a launch waits for `status.json`, and how often it looks.
inline constexpr std::chrono::seconds ready_limit{10};
inline constexpr std::chrono::milliseconds ready_poll{25};
// The supervisor's pause between checks, and the cap it doubles up to after
// failed restarts (2, 4, 8, 16, 32, then 60 s).
inline constexpr std::chrono::seconds supervise_delay{2};
inline constexpr std::chrono::seconds supervise_cap{30};

inline constexpr std::string_view missing_error = "The Quorvane gate is missing from this build.";
inline constexpr std::string_view not_started_error = "The gate did not start.";
inline constexpr std::string_view restarting_line = "Quorvane's gate stopped; starting it again.\n";
inline constexpr std::string_view restart_failed_prefix = "Quorvane could not restart its gate: ";
inline constexpr const char* secret_variable = "QUORVANE_GATE_SECRET";

// The supervisor's next pause after a failed restart.
std::chrono::milliseconds delay_after_failure(std::chrono::milliseconds delay);

// The gate's command line, program first.
std::vector<std::string> gate_arguments(const std::filesystem::path& program,
                                        const std::filesystem::path& state_dir,
                                        std::uint16_t lan_port, std::string_view overlay_listen,
                                        std::uint16_t app_port);

// What the host gives the companion. Every call may come from the thread of
// a launch (the start-up's or the supervisor's).
struct CompanionCalls {
  // The gate's executable, none when this build has none.
  std::function<std::optional<std::filesystem::path>()> find_executable;
  // The gate's state directory, or why there is none.
  std::function<base::Result<std::filesystem::path>()> state_dir;
  // Rewrites `authorized_keys` and `pairing.json` before a gate starts.
  std::function<void()> write_state_files;
  // After the supervisor restarted the gate or failed to.
  std::function<void()> broadcast;
  // One line for standard error, its line feed included.
  std::function<void(std::string_view)> report;

  // Time: the monotonic now, the supervisor's pause (the host's clock) and
  // the short pause between two looks at `status.json`.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::chrono::milliseconds)> poll_pause;
};

// What "gate" guards.
struct GateProcess {
  // The last status the running gate reported; none before it is ready and
  // during a launch.
  std::optional<GateStatus> status;
  // The `overlayAddress` the last ready gate reported; kept across restarts
  // so that the overlay node's target stays put.
  std::optional<std::string> last_overlay_address;
  std::unique_ptr<GateChild> child;
  bool supervised = false;  // true once the first launch began
};

class Companion : public std::enable_shared_from_this<Companion> {
 public:
  // `secret` goes to every gate this companion starts; `lan_port` is the
  // stored setting until a gate reports its own.
  Companion(std::string secret, std::uint16_t lan_port, CompanionCalls calls);
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;
  ~Companion();

  // Takes the launch lock and launches. The error is the message with its
  // causes after ": ".
  base::Result<void> start(std::uint16_t app_port);
  // Kills a gate still held, starts a new one with "127.0.0.1:<app_port>" as
  // its app address and waits (up to `ready_limit`) until it is ready. The
  // caller holds the launch lock.
  base::Result<void> launch(std::uint16_t app_port);
  // Starts the supervisor thread once and returns at once.
  void supervise();
  // Ends the supervisor and lets the gate go: its pipe closes (what the
  // host's own exit does) and it is reaped, or killed when it lingers.
  // Waits for a launch in progress. Any thread, more than once.
  void stop();

  // A gate is held, has not exited and reported its status.
  bool running();
  // The held status's `hostKey`, none when no status or an empty key.
  std::optional<std::string> host_key();
  // The held status's `overlayAddress`, none when no status or empty.
  std::optional<std::string> overlay_address();

  const std::string& secret() const { return secret_; }
  std::uint16_t lan_port() const { return lan_port_.load(); }
  std::uint16_t app_port() const { return app_port_.load(); }
  bool ready() const { return ready_.load(); }
  void set_ready(bool ready) { ready_.store(ready); }

 private:
  // One pass of the supervisor: the next pause.
  std::chrono::milliseconds supervise_once(std::chrono::milliseconds delay);
  base::Result<std::unique_ptr<GateChild>> spawn_gate(const std::filesystem::path& program,
                                                      const std::filesystem::path& state_dir,
                                                      std::uint16_t app_port);
  // Waits for the child to report it is ready, until `ready_limit` after
  // `began`; the status, or the error.
  base::Result<GateStatus> await_ready(GateChild& child, const std::filesystem::path& status_path,
                                       std::chrono::steady_clock::time_point began);

  const std::string secret_;
  CompanionCalls calls_;
  std::atomic<std::uint16_t> app_port_{0};
  std::atomic<std::uint16_t> lan_port_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> supervising_{false};
  std::atomic<bool> stopping_{false};
  // Held across one whole launch of the gate, before "gate".
  locks::Mutex<std::monostate> launch_{"gate launch"};
  locks::Mutex<GateProcess> gate_{"gate"};
};

}  // namespace gate_companion
