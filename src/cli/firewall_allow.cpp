#include "cli/firewall_allow.hpp"

#include <nlohmann/json.hpp>

#include "cli/error.hpp"

namespace cli::firewall_allow {

int run(bool json_output, CliOutput& out) {
  if (json_output) {
    // The firewall's reading for a system without one is the one it has when
    // it is off: no verdict applies to the companions.
    out.print_json(nlohmann::json{{"allowed", true}, {"firewall", "Off"}});
  } else {
    out.write("Linux has no application firewall: devices on your network can connect.\n");
  }
  return exit_code::done;
}

}  // namespace cli::firewall_allow
