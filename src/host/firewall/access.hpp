// The host's firewall cell: the last verdict, the prompt flag and the
// operations the start-up, the window, the control socket and the command
// line call (refresh, status, settle at start, monitor, allow).
//
// The verdict is computed without a lock; only storing it and reading it
// take "firewall status", so concurrent refreshes are harmless and the last
// store wins. The prompt flag is an atomic of its own.
//
// On this system the verdict never changes while the host runs (see
// verdict.hpp), so the monitor starts no thread: it says once that there is
// nothing to watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "host/firewall/elevate.hpp"
#include "host/firewall/verdict.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/firewall.hpp"

namespace firewall {

// What the host core provides. Both are called from whichever thread
// refreshes or asks for access, with no lock of this module held.
struct HostCalls {
  // The LAN port the gate listens on (the stored setting until the gate
  // reports its own), read at every refresh.
  std::function<std::uint16_t()> lan_port;
  // The companion executable lookup.
  BundledBinary bundled_binary;
};

// How a verdict is reached for a port and the programs checked; the
// system's is `status_for`.
using Verdict = std::function<models::FirewallStatus(
    std::uint16_t port, const std::vector<std::filesystem::path>& programs)>;

class Access {
 public:
  explicit Access(HostCalls host, Verdict verdict = status_for);
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // Computes the verdict for the LAN port and the companions, then stores
  // it. Any thread.
  void refresh();

  // The stored verdict, or {"unsupported", port, reachable, no prompt} when
  // none is stored yet; `prompt` is the prompt flag while the verdict is not
  // reachable and false while it is. Any thread.
  models::FirewallStatus status(std::uint16_t port);

  // Refreshes; a "blocked" verdict sets the prompt flag, so the window
  // offers the fix once per start. Called first by the remote-access start.
  void settle_at_start();

  // Called last by the remote-access start. Logs once that there is nothing
  // to watch; starts no thread.
  void start_monitor();

  // Lets the companions in. None, or why they are still kept out. The
  // caller refreshes and broadcasts whatever the outcome.
  std::optional<elevate::AccessError> request_access();

  // Clears the prompt flag when the user dismisses the offer. True when it
  // was set, in which case the caller broadcasts.
  bool dismiss_prompt();

 private:
  std::vector<std::filesystem::path> programs() const;

  HostCalls host_;
  Verdict verdict_;
  locks::Mutex<std::optional<models::FirewallStatus>> cell_{"firewall status"};
  std::atomic<bool> prompt_{false};
  std::atomic<bool> monitor_started_{false};
};

}  // namespace firewall
