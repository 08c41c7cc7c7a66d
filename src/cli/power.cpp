/*
 * Turns a parsed power command into one host call, either a status query or a change to a single
 * switch, and prints the reply. Both roads end in the same template, so a change shows the state
 * the host answered with, in the same layout as a status query.
 */
#include "cli/power.hpp"

namespace cli::power {
namespace {

std::string state_of(const std::optional<bool>& value) {
  if (!value) return "-";
  return *value ? "on" : "off";
}

template <class Op>
int answer(HostRoad& road, Client& client, bool json_output, const typename Op::Args& args) {
  auto answered = call<Op>(client, args);
  // Power reports a failure alone: the keeper has nothing to do with it.
  if (!answered) return report(CliError{answered.error()}, road.out);
  if (json_output) {
    road.out.print_json(answered->raw);
  } else {
    road.out.write(text(answered->answer));
  }
  return exit_code::done;
}

}  // namespace

std::string text(const control_ops::PowerState& answer) {
  std::string text = "Keep this device awake  " + state_of(answer.keep_device_awake) + "\n" +
                     "Keep the screen on      " + state_of(answer.keep_screen_on) + "\n";
  // Added only when the host sent a value, so the page has two lines or three.
  if (answer.sleep_inhibitor) text += "Sleep inhibitor         " + *answer.sleep_inhibitor + "\n";
  return text;
}

int run(HostRoad& road, Client& client, bool json_output, const command::Power& power) {
  if (power.action == SwitchAction::status) {
    return answer<control_ops::op::PowerStatus>(road, client, json_output, {});
  }
  const bool on = power.action == SwitchAction::on;
  // Only the switch named in the command is assigned; the other field stays as PowerSetArgs
  // constructs it.
  control_ops::PowerSetArgs args;
  if (power.which == PowerSwitch::keep_device_awake) {
    args.keep_device_awake = on;
  } else {
    args.keep_screen_on = on;
  }
  return answer<control_ops::op::PowerSet>(road, client, json_output, args);
}

}  // namespace cli::power
