/*
 * Asks the host to install its update and, when the connection breaks during that call, waits to
 * see which build comes back. The run function notes the old process id and version first and
 * hands them to Waiter, which connects afresh on each try and compares whoever answers with them.
 * A new pid with a new version is success, a new pid with the old version is a failure, and the
 * old pid means waiting on unless its status reports an update error.
 */
#include "cli/update_install.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/queries.hpp"
#include "cli/update_report.hpp"
#include "shared/codec/codec.hpp"

namespace cli::update_install {

// What `--json` prints once the host came back in the new build.
struct Restarted {
  std::uint32_t pid = 0;
  std::string state = "restarted";
  std::string version;
};

}  // namespace cli::update_install

// Has to stand outside cli::update_install, since a template can be specialized only in a
// namespace enclosing it, and before to_tree is used on Restarted.
template <>
struct codec::Describe<cli::update_install::Restarted> {
  static constexpr std::string_view name = "Restarted";
  static constexpr auto fields = codec::Fields{
      codec::field("pid", &cli::update_install::Restarted::pid),
      codec::field("state", &cli::update_install::Restarted::state),
      codec::field("version", &cli::update_install::Restarted::version),
  };
};

namespace cli::update_install {
namespace {

using Clock = std::chrono::steady_clock;
namespace op = control_ops::op;

// Keeps references to the road and the wait settings, so it must not outlive either of them.
class Waiter {
 public:
  Waiter(HostRoad& road, bool json_output, const RestartWait& wait, std::uint32_t old_pid,
         std::string old_version)
      : road_(road),
        json_(json_output),
        wait_(wait),
        old_pid_(old_pid),
        old_version_(std::move(old_version)) {}

  int run() {
    if (!json_) {
      road_.out.write(
          "Installed; waiting for the host to restart into it (the terminal keeper keeps the "
          "terminals meanwhile)...\n");
    }
    const auto give_up = Clock::now() + wait_.limit;
    for (;;) {
      // Tried before the clock is checked, so even a zero limit gets one look; a slow last attempt
      // can run past the limit.
      if (auto decided = attempt()) return *decided;
      if (Clock::now() >= give_up) return timed_out();
      std::this_thread::sleep_for(wait_.pause);
    }
  }

 private:
  // One look at whoever answers now; none while nothing is decided.
  std::optional<int> attempt() {
    auto connected = control::client::connect_control(wait_.connect_deadline);
    if (!connected) return std::nullopt;  // not back yet
    Client* client = &*connected;
    auto hello = control_ops::call<op::Hello>(*client, {}, wait_.answer_timeout);
    if (!hello) return std::nullopt;
    const control_ops::Identity& answer = hello->answer;
    // The host's own pid when it names one, else the one the connection saw.
    const std::uint32_t pid = answer.pid.value_or(client->server_pid());
    // Checked before the version: the old process still has the old version and would otherwise be
    // taken for a restart that changed nothing.
    if (pid == old_pid_) return old_host_still_runs(*client);
    const std::string version = version_text(answer);
    if (version == old_version_) {
      return road_.fail(CliError{CliError::Failed{"the host restarted (pid " + std::to_string(pid) +
                                                  ") but still runs " + version +
                                                  ": the update was not applied"}});
    }
    if (json_) {
      road_.out.print_json(codec::to_tree(Restarted{pid, "restarted", version}));
    } else {
      road_.out.write("The host restarted into " + version + " (pid " + std::to_string(pid) +
                      ").\n");
    }
    return exit_code::done;
  }

  // The old host answered: the install failed there, or it has not
  // restarted yet.
  std::optional<int> old_host_still_runs(Client& client) {
    // Stays set for later attempts, so a timeout after the old host was seen once names its pid
    // even if nobody answers at the end.
    old_seen_ = true;
    auto status = queries::host_status(client, wait_.answer_timeout);
    if (!status) return std::nullopt;
    const auto& update = status->answer.update;
    // Only a reported error ends the wait here; with any other state the host may still restart.
    if (!update || update->state != models::UpdateState::error) return std::nullopt;
    const std::string why = update->error.value_or("unknown error");
    return road_.fail(CliError{CliError::Failed{"the update was not installed: " + why}});
  }

  int timed_out() {
    const std::string seconds = std::to_string(wait_.limit.count());
    std::string text =
        old_seen_ ? "pid " + std::to_string(old_pid_) + " still runs the old build " + seconds +
                        " s after the install; `quorvane status` shows whether it moves on"
                  : "no Quorvane answered within " + seconds +
                        " s of the install; `quorvane status` shows whether it came back";
    return road_.fail(CliError{CliError::TimedOut{std::move(text)}});
  }

  HostRoad& road_;
  bool json_;
  const RestartWait& wait_;
  std::uint32_t old_pid_;
  std::string old_version_;
  bool old_seen_ = false;
};

}  // namespace

int run(HostRoad& road, Client& client, bool json_output, const RestartWait& wait) {
  // Read before the install, because that call may end with the connection closed.
  const std::uint32_t old_pid = client.server_pid();
  auto hello = call<op::Hello>(client, {});
  if (!hello) return road.fail(hello.error());
  const std::string old_version = version_text(hello->answer);

  auto installed = call<op::UpdateInstall>(client, {});
  if (installed) {
    if (json_output) {
      road.out.print_json(installed->raw);
    } else {
      road.out.write(cli_update_report(installed->answer));
    }
    if (installed->answer.state == models::UpdateState::error) {
      return road.fail(CliError{CliError::Failed{"the update was not installed"}});
    }
    return exit_code::done;
  }
  // Only an io error is taken for the restart; an error of any other kind is reported at once.
  const ClientError& error = installed.error();
  // The host closes the connection when it restarts into the update.
  if (error.kind() != ClientError::Kind::io) return road.fail(error);
  return Waiter(road, json_output, wait, old_pid, old_version).run();
}

}  // namespace cli::update_install
