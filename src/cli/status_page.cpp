/*
 * Turns one host status answer into text, without asking the host anything. The page function
 * joins a header sentence to a list of label and value rows, and the helpers above it word the
 * parts whose text depends on which members are present. They only read the answer and share no
 * state, so a row can be changed on its own.
 */
#include "cli/status_page.hpp"

#include <utility>
#include <vector>

#include "cli/layout.hpp"
#include "cli/update_report.hpp"

namespace cli::status {
namespace {

using control_ops::HostStatus;

std::string header(const HostStatus& answer) {
  const std::string session =
      answer.session_id ? ", Windows session " + value_text(answer.session_id) : "";
  return "The Quorvane " + value_text(answer.version) + " host is running (" +
         value_text(answer.mode) + ", pid " + value_text(answer.pid) + session + ")\n\n";
}

// The second port is added only when the host reports it and it differs: port 7000 with listening
// port 7001 reads "7000 (listening on 7001 until a restart)", while equal ones read "7000".
std::string port_text(const HostStatus& answer) {
  std::string text = value_text(answer.port);
  if (answer.listening_port && answer.listening_port != answer.port) {
    text += " (listening on " + value_text(answer.listening_port) + " until a restart)";
  }
  return text;
}

std::string keeper_text(const HostStatus& answer) {
  // Absence has two layers: an empty outer value means the answer did not mention a keeper, an
  // empty inner one that it reported none.
  if (!answer.terminal_keeper) return "-";
  if (!*answer.terminal_keeper) return "none connected";
  const auto& keeper = **answer.terminal_keeper;
  return "pid " + value_text(keeper.pid) + ", holding " + value_text(keeper.terminals) +
         " terminal(s)";
}

std::string env_text(const HostStatus& answer) {
  if (!answer.clean_environment) return "-";
  return *answer.clean_environment ? "clean (the user's default)" : "as started (its launcher's)";
}

std::string firewall_text(const HostStatus& answer) {
  if (!answer.firewall) return "-";
  std::string text = value_text(answer.firewall->state);
  if (answer.firewall->reachable == false) {
    text += " (devices on the network cannot connect; run `quorvane firewall allow`)";
  }
  return text;
}

std::string at_login_text(const HostStatus& answer) {
  if (!answer.background) return "-";
  const auto& background = *answer.background;
  // The order matters: an unavailable background host hides the other two flags, and a pending
  // approval hides enabled, so "on" needs both earlier checks passed.
  if (!background.available) return "- (a development build)";
  if (background.needs_approval)
    return "off until systemd loads its unit (`systemctl --user daemon-reload`)";
  return background.enabled ? "on (the background host)" : "off";
}

}  // namespace

std::string uptime_text(std::uint64_t s) {
  // h and m are remainders within a day and an hour, while d is the whole count. 90061 s gives d
  // 1, h 1, m 1 and reads "1d 1h"; 3600 s reads "1h 0m". Smaller units are dropped, not rounded.
  const std::uint64_t d = s / 86400, h = (s / 3600) % 24, m = (s / 60) % 60;
  if (s >= 86400) return std::to_string(d) + "d " + std::to_string(h) + "h";
  if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (m > 0) return std::to_string(m) + "m";
  return std::to_string(s) + "s";
}

std::string page(const HostStatus& answer) {
  const control_ops::DeviceCounts devices = answer.devices.value_or(control_ops::DeviceCounts{});
  const control_ops::SessionCounts sessions =
      answer.sessions.value_or(control_ops::SessionCounts{});
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Computer", value_text(answer.host_name) + " (" + value_text(answer.host_id) + ")"},
      {"Port", port_text(answer)},
      {"Devices",
       value_text(devices.paired) + " paired, " + value_text(devices.online) + " online"},
      {"Sessions", value_text(sessions.open) + " open, " + value_text(sessions.active) + " active"},
      {"Keeper", keeper_text(answer)},
      {"Env", env_text(answer)},
      {"Firewall", firewall_text(answer)},
      {"Update", cli_update_summary(answer.update)},
      {"Up", uptime_text(answer.uptime_seconds.value_or(0)) + " (since " +
                 value_text(answer.serving_since) + ")"},
      {"Exe", value_text(answer.exe)},
      {"At login", at_login_text(answer)},
  };
  return header(answer) + output::pairs(rows);
}

}  // namespace cli::status
