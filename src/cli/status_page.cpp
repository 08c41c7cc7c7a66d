#include "cli/status_page.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "cli/layout.hpp"
#include "cli/update_report.hpp"
#include "shared/codec/codec.hpp"

namespace cli::status {
namespace {

using nlohmann::json;

// The member, or nullptr when `object` is not an object or lacks it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json& object_or_null(const json& object, std::string_view key) {
  static const json null;
  const json* found = member(object, key);
  return found ? *found : null;
}

// True or false when the member is a boolean; none otherwise.
std::optional<bool> flag(const json& object, std::string_view key) {
  const json* found = member(object, key);
  if (found == nullptr || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::string header(const json& answer) {
  std::string session;
  if (const json* id = member(answer, "sessionId"); id && !id->is_null()) {
    // Its JSON text, quotes included when the host sent a string.
    session = ", Windows session " + codec::to_text(*id);
  }
  return "The Quorvane " + member_text(answer, "version") + " host is running (" +
         member_text(answer, "mode") + ", pid " + member_text(answer, "pid") + session + ")\n\n";
}

std::string port_text(const json& answer) {
  std::string text = member_text(answer, "port");
  const json* listening = member(answer, "listeningPort");
  const json* port = member(answer, "port");
  if (listening && !listening->is_null() && (port == nullptr || *listening != *port)) {
    text += " (listening on " + cli_value_text(*listening) + " until a restart)";
  }
  return text;
}

std::string keeper_text(const json& answer) {
  const json* keeper = member(answer, "terminalKeeper");
  if (keeper == nullptr) return "-";
  if (keeper->is_null()) return "none connected";
  return "pid " + member_text(*keeper, "pid") + ", holding " + member_text(*keeper, "terminals") +
         " terminal(s)";
}

std::string env_text(const json& answer) {
  const auto clean = flag(answer, "cleanEnvironment");
  if (!clean) return "-";
  return *clean ? "clean (the user's default)" : "as started (its launcher's)";
}

std::string firewall_text(const json& answer) {
  const json& firewall = object_or_null(answer, "firewall");
  std::string text = member_text(firewall, "state");
  if (flag(firewall, "reachable") == false) {
    text += " (devices on the network cannot connect; run `quorvane firewall allow`)";
  }
  return text;
}

std::string up_text(const json& answer) {
  const json* seconds = member(answer, "uptimeSeconds");
  const std::uint64_t up =
      seconds && seconds->is_number_unsigned() ? seconds->get<std::uint64_t>() : 0;
  return uptime_text(up) + " (since " + member_text(answer, "servingSince") + ")";
}

std::string at_login_text(const json& answer) {
  const json& background = object_or_null(answer, "background");
  if (flag(background, "available") == false) return "- (a development build)";
  if (flag(background, "needsApproval") == true) {
    return "off in System Settings > General > Login Items";
  }
  const auto enabled = flag(background, "enabled");
  if (!enabled) return "-";
  return *enabled ? "on (the background host)" : "off";
}

}  // namespace

std::string uptime_text(std::uint64_t s) {
  const std::uint64_t d = s / 86400, h = (s / 3600) % 24, m = (s / 60) % 60;
  if (s >= 86400) return std::to_string(d) + "d " + std::to_string(h) + "h";
  if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (m > 0) return std::to_string(m) + "m";
  return std::to_string(s) + "s";
}

std::string page(const json& answer) {
  const json& devices = object_or_null(answer, "devices");
  const json& sessions = object_or_null(answer, "sessions");
  const json& update = object_or_null(answer, "update");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Computer", member_text(answer, "hostName") + " (" + member_text(answer, "hostId") + ")"},
      {"Port", port_text(answer)},
      {"Devices",
       member_text(devices, "paired") + " paired, " + member_text(devices, "online") + " online"},
      {"Sessions",
       member_text(sessions, "open") + " open, " + member_text(sessions, "active") + " active"},
      {"Keeper", keeper_text(answer)},
      {"Env", env_text(answer)},
      {"Firewall", firewall_text(answer)},
      {"Update", cli_update_summary(update)},
      {"Up", up_text(answer)},
      {"Exe", member_text(answer, "exe")},
      {"At login", at_login_text(answer)},
  };
  return header(answer) + output::pairs(rows);
}

}  // namespace cli::status
