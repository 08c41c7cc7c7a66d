// The firewall's verdict the state shows, behind its own leaf lock.
#include "host/core/remote_access/remote_access.hpp"

#include "host/gate_companion/companion.hpp"

namespace core::remote_access {

RemoteAccess::RemoteAccess(Core& core) : core_(core) {}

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
