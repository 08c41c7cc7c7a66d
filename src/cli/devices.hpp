// The paired devices: the table `devices list` prints, and `devices revoke`,
// which finds the one device a person means by its id, its name or the start
// of either, and unpairs it.
#pragma once

#include <string>
#include <vector>

#include "cli/error.hpp"
#include "cli/host_call.hpp"
#include "shared/base/result.hpp"

namespace cli {

namespace output {
// The ports a device's bridges forward: the enabled ones' ports joined by
// ",", "<n> off" when every bridge is off, "-" when there are none.
std::string enabled_bridges(const models::AuthorizedDevice& device);
}  // namespace output

namespace devices {

struct Device {
  std::string id;
  std::string name;
  bool operator==(const Device&) const = default;
};

// The devices of a "devices.list" answer, in its order.
std::vector<Device> from_answer(const control_ops::DeviceList& answer);

// The one device the query names: an exact id first, then a name equal but
// for case, then an id or name that begins with the query (case ignored).
// Several matches in the first pass that has any are a usage error, none in
// all three a failure.
base::Result<Device, CliError> resolve(const std::vector<Device>& devices, std::string_view query);

// The devices table, or the line that says none are paired.
std::string table(const control_ops::DeviceList& answer);

// `devices list` on a connected client: the answer as the host sent it with
// --json, else the table.
int list(HostRoad& road, Client& client, bool json);

// `devices revoke <query>` on a connected client.
int revoke(HostRoad& road, Client& client, bool json, std::string_view query);

}  // namespace devices
}  // namespace cli
