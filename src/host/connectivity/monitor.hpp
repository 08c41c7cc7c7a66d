// The connectivity monitor: keeps the host's online flag, broadcasts when it
// flips, and runs one overlay supervisor step as soon as the network is back
// instead of waiting for the supervisor's next turn.
//
// A thread tagged "connectivity" probes every 10 seconds for as long as the
// host runs. Its sleep ends at once when the host stops it, so stopping
// waits for one probe at most (a read of the machine's own addresses and at
// most three connection attempts of 2 s).
// Deciding is separate from probing and from the host's calls: `decide` is
// pure, `step` applies one probe's result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace connectivity {

// What the host core provides. Called on the monitor's thread with no lock
// of this module held.
struct HostCalls {
  // Core::broadcast: the new snapshot to remote clients, the desktop state
  // (which reads `Monitor::online`) to every window.
  std::function<void()> broadcast;
  // Core::ensure_overlay_node: one overlay supervisor step.
  std::function<void()> ensure_overlay_node;
};

// Whether the machine can reach the internet; an error when its addresses
// cannot be read.
using Probe = std::function<base::Result<bool>()>;

// The machine's own probe: a routable address of its own (addresses.hpp),
// then a TCP connection to one of the public targets (reach.hpp).
base::Result<bool> connectivity_probe();

enum class Change { none, come_online, go_offline };

// What a probe's result means given the previous one (none before the first
// probe). The flag starts online, so only a first probe that finds the
// network down changes anything.
Change decide(std::optional<bool> previous, bool online);

class Monitor {
 public:
  static constexpr std::chrono::seconds kPeriod{10};

  explicit Monitor(HostCalls host, Probe probe = connectivity_probe,
                   std::chrono::milliseconds period = kPeriod);
  // Stops the thread when it runs.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The online flag: true until a probe finds the network down. Any thread;
  // lock-free.
  bool online() const { return online_.load(); }

  // Starts the "connectivity" thread; later calls do nothing. Once, from
  // the host's serve.
  void start();

  // Wakes the thread from its sleep and joins it. Any thread but the
  // monitor's; idempotent.
  void stop();

  // Applies one probe's result: decides against the previous result, sets
  // the flag, broadcasts when it flipped, and after coming online runs one
  // overlay step. Called by the monitor's thread; tests call it directly on
  // a monitor that was never started.
  void step(bool online);

 private:
  void run();
  // Probes, logging a failure to read only when it differs from the last one.
  bool probe();

  HostCalls host_;
  Probe probe_;
  std::chrono::milliseconds period_;
  std::atomic<bool> online_{true};
  std::optional<bool> previous_;  // monitor thread only
  std::string last_error_;        // monitor thread only
  locks::Mutex<bool> stopping_{"connectivity stop", false};
  std::condition_variable wake_;
  std::thread thread_;
  std::atomic<bool> started_{false};
};

}  // namespace connectivity
