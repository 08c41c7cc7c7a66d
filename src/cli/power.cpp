#include "cli/power.hpp"

#include <nlohmann/json.hpp>

namespace cli::power {
namespace {

using nlohmann::json;

std::string_view key_of(PowerSwitch which) {
  switch (which) {
    case PowerSwitch::keep_device_awake:
      return "keepDeviceAwake";
    case PowerSwitch::keep_screen_on:
      return "keepScreenOn";
  }
  return "keepDeviceAwake";
}

std::string state_of(const json& answer, std::string_view key) {
  if (!answer.is_object()) return "-";
  auto found = answer.find(key);
  if (found == answer.end() || !found->is_boolean()) return "-";
  return found->get<bool>() ? "on" : "off";
}

}  // namespace

std::string text(const json& answer) {
  return "Keep this device awake  " + state_of(answer, "keepDeviceAwake") + "\n" +
         "Keep the screen on      " + state_of(answer, "keepScreenOn") + "\n";
}

int run(HostRoad& road, Client& client, bool json_output, const command::Power& power) {
  auto answer =
      power.action == SwitchAction::status
          ? call(client, "power.status", json::object())
          : call(client, "power.set",
                 json{{std::string(key_of(power.which)), power.action == SwitchAction::on}});
  // Power reports a failure alone: the keeper has nothing to do with it.
  if (!answer) return report(CliError{answer.error()}, road.out);
  if (json_output) {
    road.out.print_json(*answer);
  } else {
    road.out.write(text(*answer));
  }
  return exit_code::done;
}

}  // namespace cli::power
