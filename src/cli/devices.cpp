/*
 * Lists the paired devices and unpairs one chosen by a typed query. Revoking takes two calls on
 * the same client: the first fetches the list, resolve narrows it to a single device, and the
 * second sends that device's id. An error at either call or in between ends the command before
 * anything is printed as done.
 */
#include "cli/devices.hpp"

#include "cli/layout.hpp"
#include "cli/quote.hpp"
#include "shared/models/text.hpp"

namespace cli {

namespace output {

std::string enabled_bridges(const models::AuthorizedDevice& device) {
  const auto& bridges = device.port_bridging.bridges;
  if (bridges.empty()) return "-";
  std::string ports;
  for (const auto& bridge : bridges) {
    // A bridge that does not say is on: only an explicit false turns it off.
    if (!bridge.enabled) continue;
    if (!ports.empty()) ports += ',';
    ports += std::to_string(bridge.port);
  }
  // Bridges exist but none added a port: two disabled ones give "2 off".
  if (ports.empty()) return std::to_string(bridges.size()) + " off";
  return ports;
}

}  // namespace output

namespace devices {
namespace {

std::string lower(std::string_view text) {
  return models::text::encode_utf8(models::text::to_lower(models::text::decode_lossy(text)));
}

// An answer without a device list reads as an empty one. The static vector gives the returned
// reference something to point at in that case; otherwise it can refer into the answer, which must
// therefore outlive it.
const std::vector<models::AuthorizedDevice>& listed(const control_ops::DeviceList& answer) {
  static const std::vector<models::AuthorizedDevice> none;
  return answer.devices ? *answer.devices : none;
}

}  // namespace

std::vector<Device> from_answer(const control_ops::DeviceList& answer) {
  std::vector<Device> out;
  for (const auto& device : listed(answer)) out.push_back({device.id, device.name});
  return out;
}

base::Result<Device, CliError> resolve(const std::vector<Device>& devices, std::string_view query) {
  // An empty query (an unset variable in a script) begins every id and name:
  // it would unpair the only device there is.
  if (query.empty()) return CliError{CliError::Failed{"no paired device matches \"\""}};
  // Folded once for the name and prefix passes. The id pass compares the query as typed, so an id
  // in the wrong case can match only as a prefix, in the last pass.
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
  // With devices named "Desk" and "Desk 2" and no such ids, "desk" is settled by the second pass,
  // which finds "Desk" alone. "des" reaches the third pass, finds both and gives the usage error.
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

std::string table(const control_ops::DeviceList& answer) {
  const auto& devices = listed(answer);
  if (devices.empty()) return "No devices are paired. Pair one with `quorvane pair`.\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& device : devices) {
    // The cells follow the order of the headings passed to output::table below, so a column must
    // be added in both places.
    rows.push_back({
        value_text(device.name),
        value_text(device.id),
        value_text(device.platform),
        device.online ? "online" : "offline",
        device.push_ready ? "ready" : "-",
        value_text(device.last_seen_at),
        output::enabled_bridges(device),
    });
  }
  return output::table({"NAME", "ID", "PLATFORM", "STATUS", "PUSH", "LAST SEEN", "PORTS"}, rows);
}

int list(HostRoad& road, Client& client, bool json) {
  return call_and_print<control_ops::op::DevicesList>(road, client, json, table);
}

int revoke(HostRoad& road, Client& client, bool json_output, std::string_view query) {
  auto listed = call<control_ops::op::DevicesList>(client, {});
  if (!listed) return road.fail(listed.error());
  // The list passed in is a temporary that ends with this statement. resolve returns its Device by
  // value, not a pointer into the list, so the name and id stay usable below.
  auto resolved = resolve(from_answer(listed->answer), query);
  if (!resolved) return road.fail(resolved.error());
  const Device& device = *resolved;
  // Sends the full id that was found, not the query, which may be just a name or a prefix.
  auto revoked = call<control_ops::op::DevicesRevoke>(client, control_ops::DeviceRef{device.id});
  if (!revoked) return road.fail(revoked.error());
  if (json_output) {
    road.out.print_json(revoked->raw);
  } else {
    road.out.write("Unpaired " + device.name + " (" + device.id + ").\n");
  }
  return exit_code::done;
}

}  // namespace devices
}  // namespace cli
