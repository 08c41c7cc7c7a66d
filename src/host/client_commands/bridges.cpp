// A device's port bridges: its setting, its reload and its report. Only a
// client that speaks for a device has bridges; others are not answered.
#include "host/client_commands/handlers.hpp"
#include "shared/base/overload.hpp"

namespace client_commands {
namespace {

namespace client = messages::client;

}  // namespace

std::optional<Outcome> run_bridge_command(Core& core, const std::string& client_id,
                                          const messages::ClientMessage& message) {
  return std::visit(base::Overload{
                        [&](const client::BridgeSet& asked) -> std::optional<Outcome> {
                          auto device = core.client_device_id(client_id);
                          if (!device) return Outcome(Reply());
                          models::DevicePortBridging bridging;
                          bridging.enabled = asked.enabled;
                          bridging.bridges = asked.bridges;
                          bridging.auto_disable_minutes = asked.auto_disable_minutes;
                          bridging.keep_alive = asked.keep_alive;
                          return snapshot_after(
                              core, asked.request_id,
                              core.set_device_port_bridging(*device, std::move(bridging)));
                        },
                        [&](const client::BridgeReload& asked) -> std::optional<Outcome> {
                          // The snapshot comes from the reload when it ends.
                          if (auto device = core.client_device_id(client_id)) {
                            core.start_bridge_reload(*device, client_id, asked.request_id);
                          }
                          return Outcome(Reply());
                        },
                        [&](const client::BridgeStatus& asked) -> std::optional<Outcome> {
                          core.note_bridge_report(client_id, asked.statuses);
                          return Outcome(Reply());
                        },
                        [](const auto&) -> std::optional<Outcome> { return std::nullopt; },
                    },
                    message);
}

}  // namespace client_commands
