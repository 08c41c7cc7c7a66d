// The firewall cell (see access.hpp): verdicts are computed outside
// "firewall status" and only stored or copied under it.
#include "host/firewall/access.hpp"

#include <utility>

#include "shared/debug/log.hpp"

namespace firewall {

Access::Access(HostCalls host, Verdict verdict)
    : host_(std::move(host)), verdict_(std::move(verdict)) {}

std::vector<std::filesystem::path> Access::programs() const {
  return firewall::programs(host_.bundled_binary);
}

void Access::refresh() {
  // The port and the companions are read afresh on each call, so a changed port shows up only
  // after the next refresh.
  models::FirewallStatus verdict = verdict_(host_.lan_port(), programs());
  *cell_.lock() = verdict;
}

models::FirewallStatus Access::status(std::uint16_t port) {
  std::optional<models::FirewallStatus> stored = *cell_.lock();
  // Before the first refresh the fallback is reachable, which also forces the prompt to false on
  // the next line.
  models::FirewallStatus status = stored.value_or(models::FirewallStatus{
      .state = models::FirewallState::unsupported, .port = port, .reachable = true});
  // Replaces whatever prompt value the verdict carried. A reachable verdict only hides the flag
  // without clearing it, so a later unreachable one shows it again.
  status.prompt = !status.reachable && prompt_.load();
  return status;
}

void Access::settle_at_start() {
  refresh();
  std::optional<models::FirewallStatus> stored = *cell_.lock();
  // Only raises the flag: a verdict other than blocked leaves an earlier prompt standing until
  // dismiss_prompt clears it.
  if (stored && stored->state == models::FirewallState::blocked) prompt_.store(true);
}

void Access::start_monitor() {
  // The exchange lets exactly one caller through, even when several threads arrive together.
  if (monitor_started_.exchange(true)) return;
  debug::log("remote",
             "no application firewall on this system: the firewall monitor has nothing to watch");
}

std::optional<elevate::AccessError> Access::request_access() {
  return allow_command(programs());
}

bool Access::dismiss_prompt() {
  // Reading and clearing in one step means that of two simultaneous dismissals only one gets true
  // and broadcasts.
  return prompt_.exchange(false);
}

}  // namespace firewall
