// Remote access beyond the local network as the core runs it: the overlay
// node's supervisor (its "overlay" thread, one step at a time from any
// thread that asks), the user's custom relays, and the connectivity
// monitor whose online flag the window state reads. One per Core, reached
// through `Core::overlay()`.
//
// Locks: the relay choice is read under "desktop state" before a step takes
// "overlay", and the endpoint id a step found is saved under "desktop state"
// after "overlay" is released: the two are never held together.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/overlay_node/supervisor.hpp"
#include "shared/base/result.hpp"

namespace connectivity {
class Monitor;
}
namespace store {
struct NetworkState;
}

namespace core {

class Core;

namespace overlay {

// How long the "overlay" thread waits between two steps.
inline constexpr std::chrono::seconds supervise_period{2};

class Overlay {
 public:
  // `core` outlives this object (it is Core's member).
  explicit Overlay(Core& core);
  // Stops the connectivity monitor's thread.
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Starts the "overlay" thread once per host: a step, then a pause of
  // `supervise_period` on the core's clock, until the core stops.
  void start_overlay_supervisor();
  // One supervisor step against the relay choice in force; saves a newly
  // reported endpoint id and broadcasts when the supervisor's view changed.
  // Any thread; blocks while another step runs.
  void ensure_overlay_node();
  // Stops the node, forgets its deaths and pause, and runs a step.
  void retry_overlay();
  // Stores the custom relays (or clears them when no address holds more
  // than white space), then runs a step and broadcasts. The error: no
  // usable https address, or the state file's save.
  base::Result<void> set_custom_relays(const std::vector<std::string>& urls,
                                       const std::optional<std::string>& token);
  // The copy the window state, the snapshot and pairing read.
  overlay_node::View overlay_status();
  // The node's state directory.
  static base::Result<std::filesystem::path> overlay_dir();
  // A copy of the stored network state.
  store::NetworkState network_state();
  // Stops the node for good (the host's shutdown).
  void stop();

  // Starts the "connectivity" thread; later calls do nothing.
  void start_connectivity_monitor();
  // The connectivity monitor's flag: false once a probe found the network
  // down. Lock-free.
  bool online() const;
  connectivity::Monitor& monitor() { return *monitor_; }
  overlay_node::Supervisor& supervisor() { return supervisor_; }

 private:
  Core& core_;
  overlay_node::Supervisor supervisor_;
  std::atomic<bool> supervisor_started_{false};
  std::unique_ptr<connectivity::Monitor> monitor_;
};

// "Enter the relay's https:// address, for example https://relay.example.com."
extern const char* const relay_address_error;

}  // namespace overlay
}  // namespace core
