// Any bytes in the gate's `bridges-status.json` give two lists (empty when
// they do not parse), never a crash; a list that reads writes back to a file
// that reads to the same list. The statuses read are then applied to a small
// plan, as the host does on every pass, with a probe that never connects.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "host/port_bridges/answered_targets.hpp"
#include "host/port_bridges/bridge_files.hpp"
#include "host/port_bridges/bridge_key.hpp"
#include "host/port_bridges/plan.hpp"
#include "host/port_bridges/refine.hpp"
#include "shared/codec/codec.hpp"

namespace {

using namespace port_bridges;

template <class File>
void check_round_trip(const decltype(File::bridges)& list,
                      decltype(File::bridges) (*read)(std::string_view)) {
  if (list.empty()) return;
  const std::string text = codec::to_text(File{list});
  if (read(text) != list) std::abort();
}

BridgePlan sample_plan() {
  BridgeCandidate a;
  a.id = "d";
  a.name = "Phone";
  a.key = "SHA256:d";
  a.online = true;
  a.bridging_enabled = true;
  a.since = 1;
  a.bridges = {{"web", 5173, models::PortBridgeServer::host, std::nullopt, true},
               {"db", 5432, models::PortBridgeServer::client, std::nullopt, true}};
  return plan_port_bridges({a}, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<NodeBridgeStatus> statuses = read_gate_statuses(bytes);
  const std::vector<NodeActivity> activity = read_gate_activity(bytes);
  check_round_trip<NodeBridgeStatusFile>(statuses, read_gate_statuses);
  check_round_trip<NodeActivityFile>(activity, read_gate_activity);

  BridgePlan plan = sample_plan();
  std::set<std::string> answered{bridge_key("d", "web")};
  set_aside_answered_targets(statuses, plan.entries, answered, true,
                             [](std::string_view) { return false; });
  apply_gate_statuses(plan.statuses, plan.entries, statuses);
  for (const auto& s : plan.statuses.at("d")) {
    if (s.state == models::PortBridgeState::failed && (!s.detail || s.detail->empty()))
      std::abort();
  }
  return 0;
}
