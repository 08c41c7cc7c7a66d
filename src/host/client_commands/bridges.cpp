// A device's port bridges: its setting, its reload and its report. Only a
// client that speaks for a device has bridges; others are not answered.
#include "host/core/bridges/bridges.hpp"

#include "host/client_commands/handlers.hpp"
#include "host/core/remote_clients/remote_clients.hpp"

namespace client_commands {
Outcome handle(const CommandCall& call, const client::BridgeSet& asked) {
  auto device = call.core.remote_clients().client_device_id(call.client_id);
  if (!device) return Reply();
  models::DevicePortBridging bridging;
  bridging.enabled = asked.enabled;
  bridging.bridges = asked.bridges;
  bridging.auto_disable_minutes = asked.auto_disable_minutes;
  bridging.keep_alive = asked.keep_alive;
  return snapshot_after(call.core, asked.request_id,
                        call.core.bridges().set_device_port_bridging(*device, std::move(bridging)));
}

Outcome handle(const CommandCall& call, const client::BridgeReload& asked) {
  // The snapshot comes from the reload when it ends.
  if (auto device = call.core.remote_clients().client_device_id(call.client_id)) {
    call.core.bridges().start_bridge_reload(*device, call.client_id, asked.request_id);
  }
  return Reply();
}

Outcome handle(const CommandCall& call, const client::BridgeStatus& asked) {
  call.core.bridges().note_bridge_report(call.client_id, asked.statuses);
  return Reply();
}

}  // namespace client_commands
