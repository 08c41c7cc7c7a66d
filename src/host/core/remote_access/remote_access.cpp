// The firewall's verdict the state shows, behind its own leaf lock.
#include "host/core/remote_access/remote_access.hpp"

#include "host/firewall/verdict.hpp"
#include "host/gate_companion/companion.hpp"

namespace core::remote_access {

// Nothing here manages a per-application firewall, so the verdict holds from
// the start: a window asking before any refresh must not be told that a
// firewall keeps devices out.
RemoteAccess::RemoteAccess(Core& core) : core_(core) {
  *firewall_.lock() = firewall::status_for(0, {});
}

RemoteAccess::~RemoteAccess() = default;

models::FirewallStatus RemoteAccess::firewall_status(std::uint16_t port) {
  auto status = *firewall_.lock();
  status.port = port;
  return status;
}

void RemoteAccess::set_firewall_status(models::FirewallStatus status) {
  *firewall_.lock() = status;
}

}  // namespace core::remote_access
