#include "cli/devices.hpp"

#include <nlohmann/json.hpp>

#include "cli/layout.hpp"
#include "cli/quote.hpp"
#include "host/models/text.hpp"

namespace cli {

using nlohmann::json;

namespace output {

std::string enabled_bridges(const json& device) {
  const json* bridges = nullptr;
  if (device.is_object()) {
    if (auto bridging = device.find("portBridging");
        bridging != device.end() && bridging->is_object()) {
      if (auto found = bridging->find("bridges"); found != bridging->end()) bridges = &*found;
    }
  }
  if (bridges == nullptr || !bridges->is_array() || bridges->empty()) return "-";
  std::string ports;
  for (const json& bridge : *bridges) {
    // A bridge that does not say is on: only an explicit false turns it off.
    const bool off = bridge.is_object() && bridge.contains("enabled") &&
                     bridge["enabled"].is_boolean() && !bridge["enabled"].get<bool>();
    if (off) continue;
    if (!ports.empty()) ports += ',';
    ports += member_text(bridge, "port");
  }
  if (ports.empty()) return std::to_string(bridges->size()) + " off";
  return ports;
}

}  // namespace output

namespace devices {
namespace {

std::string string_member(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_true(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::string lower(std::string_view text) {
  return models::text::encode_utf8(models::text::to_lower(models::text::decode_lossy(text)));
}

}  // namespace

std::vector<Device> from_answer(const json& answer) {
  std::vector<Device> out;
  if (!answer.is_object()) return out;
  auto list = answer.find("devices");
  if (list == answer.end() || !list->is_array()) return out;
  for (const json& device : *list) {
    if (!device.is_object()) {
      out.push_back({});
      continue;
    }
    out.push_back({string_member(device, "id"), string_member(device, "name")});
  }
  return out;
}

base::Result<Device, CliError> resolve(const std::vector<Device>& devices, std::string_view query) {
  const std::string query_lower = lower(query);
  using Test = bool (*)(const Device&, std::string_view, const std::string&);
  // Each pass is asked only when the ones before it found nothing, so an
  // exact id or name wins over a longer name that merely begins the same.
  const Test passes[] = {
      [](const Device& d, std::string_view q, const std::string&) { return d.id == q; },
      [](const Device& d, std::string_view, const std::string& q) { return lower(d.name) == q; },
      [](const Device& d, std::string_view, const std::string& q) {
        return lower(d.id).starts_with(q) || lower(d.name).starts_with(q);
      },
  };
  for (Test matches : passes) {
    std::vector<const Device*> found;
    for (const Device& device : devices) {
      if (matches(device, query, query_lower)) found.push_back(&device);
    }
    if (found.size() == 1) return *found.front();
    if (found.size() > 1) {
      std::string text = quoted(query) + " matches more than one device: ";
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) text += ", ";
        text += found[i]->name + " (" + found[i]->id + ")";
      }
      return CliError{CliError::Usage{std::move(text)}};
    }
  }
  return CliError{CliError::Failed{"no paired device matches " + quoted(query)}};
}

std::string table(const json& answer) {
  const json* list = nullptr;
  if (answer.is_object()) {
    if (auto found = answer.find("devices"); found != answer.end()) list = &*found;
  }
  if (list == nullptr || !list->is_array() || list->empty()) {
    return "No devices are paired. Pair one with `quorvane pair`.\n";
  }
  std::vector<std::vector<std::string>> rows;
  for (const json& device : *list) {
    const bool object = device.is_object();
    rows.push_back({
        member_text(device, "name"),
        member_text(device, "id"),
        member_text(device, "platform"),
        object && is_true(device, "online") ? "online" : "offline",
        object && is_true(device, "pushReady") ? "ready" : "-",
        member_text(device, "lastSeenAt"),
        output::enabled_bridges(device),
    });
  }
  return output::table({"NAME", "ID", "PLATFORM", "STATUS", "PUSH", "LAST SEEN", "PORTS"}, rows);
}

int revoke(HostRoad& road, Client& client, bool json_output, std::string_view query) {
  auto listed = call(client, "devices.list", json::object());
  if (!listed) return road.fail(listed.error());
  auto resolved = resolve(from_answer(*listed), query);
  if (!resolved) return road.fail(resolved.error());
  const Device& device = *resolved;
  auto revoked = call(client, "devices.revoke", json{{"deviceId", device.id}});
  if (!revoked) return road.fail(revoked.error());
  if (json_output) {
    road.out.print_json(*revoked);
  } else {
    road.out.write("Unpaired " + device.name + " (" + device.id + ").\n");
  }
  return exit_code::done;
}

}  // namespace devices
}  // namespace cli
