// The companions to check and the verdicts of a system with no
// per-application firewall (see verdict.hpp).
#include "host/firewall/verdict.hpp"

#include <system_error>

#include "shared/control_ops/records.hpp"

namespace firewall {

std::vector<std::filesystem::path> programs(const BundledBinary& find) {
  struct Companion {
    std::string_view file, executable_variable, folder_variable;
  };
  // The order here is the order of the result, since the loop appends each companion as it is
  // found.
  static constexpr Companion companions[] = {
      {"embedded-node", "QUORVANE_EMBEDDED_NODE_BIN", "QUORVANE_EMBEDDED_NODE_DIR"},
      {"iroh-node", "QUORVANE_IROH_NODE_BIN", "QUORVANE_IROH_NODE_DIR"},
  };
  std::vector<std::filesystem::path> found;
  for (const Companion& c : companions) {
    std::optional<std::filesystem::path> path =
        find(c.file, c.executable_variable, c.folder_variable);
    // With an error code, a path that is missing or can't be examined counts as not a regular file
    // instead of throwing. Links are followed, so a link to a regular file is kept.
    std::error_code ec;
    if (path && std::filesystem::is_regular_file(*path, ec)) found.push_back(std::move(*path));
  }
  // May hold one companion or none; an empty list is what makes allow_command report a failure.
  return found;
}

models::FirewallStatus status_for(std::uint16_t port,
                                  const std::vector<std::filesystem::path>& /*programs*/) {
  // The port is passed through unchanged, and since the state is never blocked, settle_at_start
  // raises no prompt with this verdict.
  return {.state = models::FirewallState::unsupported,
          .port = port,
          .reachable = true,
          .prompt = false};
}

control_ops::FirewallReport status_report(const std::vector<std::filesystem::path>& /*programs*/) {
  return {.reachable = true, .state = "off"};
}

}  // namespace firewall
