#include "cli/host_call.hpp"

#include <string>

namespace cli {
namespace {

struct AnswerTimeout {
  std::string_view op;
  std::chrono::seconds limit;
};

// "pair" outlasts the 5-minute pairing window; "update.install" downloads and
// installs; "background.set" and "firewall.refresh" may wait for a prompt.
constexpr AnswerTimeout answer_timeouts[] = {
    {"pair", std::chrono::seconds(330)},           {"update.check", std::chrono::seconds(90)},
    {"update.install", std::chrono::seconds(900)}, {"devices.revoke", std::chrono::seconds(30)},
    {"background.set", std::chrono::seconds(60)},  {"firewall.refresh", std::chrono::seconds(60)},
};
constexpr std::chrono::seconds default_answer_timeout{15};

}  // namespace

std::chrono::seconds op_answer_timeout(std::string_view op) {
  for (const auto& row : answer_timeouts) {
    if (row.op == op) return row.limit;
  }
  return default_answer_timeout;
}

int HostRoad::fail(const CliError& error) {
  const int code = report(error, out);
  if (code == exit_code::no_host) keeper_report(keeper, out);
  return code;
}

void keeper_report(cli::Keeper& keeper, CliOutput& out) {
  const auto held = keeper.peek();
  if (!held) return;
  std::string line = "the terminal keeper (pid " + std::to_string(held->keeper_pid) + ")";
  const std::string count = std::to_string(held->sessions);
  if (held->app_pid) {
    line += " holds " + count + " terminal(s) for a host (pid " + std::to_string(*held->app_pid) +
            ") that does not answer on the control pipe yet";
  } else if (held->sessions > 0) {
    line += " still holds " + count +
            " terminal(s) and starts the host again by itself, as after a crash";
  } else {
    line +=
        " holds no running terminal and exits by itself; open the app, or run `quorvane --host`, "
        "to start a host";
  }
  out.error_line(line);
}

}  // namespace cli
