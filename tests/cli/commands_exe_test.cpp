// Every command of the real executable as a person meets it: usage errors
// and failures are lines that begin "quorvane: " on standard error with the
// command's exit code and nothing on standard output, and `--json` prints
// exactly one JSON document. Commands that talk to a host run against a real
// `quorvane --host` on an isolated runtime, data folder and home.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_exe.hpp"
#include "host/host/owner.hpp"
#include "host/host_main/host_process.hpp"
#include "platform/power/logind_stand_in.hpp"
#include "support/isolated_runtime.hpp"
#include "support/scoped_env.hpp"

namespace cli_test {
namespace {

using nlohmann::json;
using test_support::ScopedEnv;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string words_text(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// A failure: nothing on standard output, and every line on standard error
// says it is the command line's.
void expect_failure(const Ran& ran, const std::vector<std::string>& words, int code,
                    const std::string& first_line) {
  const std::string what = words_text(words);
  EXPECT_EQ(ran.code, code) << what << "\n" << ran.err;
  EXPECT_EQ(ran.out, "") << what;
  const auto lines = lines_of(ran.err);
  ASSERT_FALSE(lines.empty()) << what;
  EXPECT_EQ(lines.front(), first_line) << what;
  for (const auto& line : lines)
    EXPECT_TRUE(line.starts_with("quorvane: ")) << what << ": " << line;
}

// `--json`: one JSON document on one line, which is returned.
json expect_one_document(const Ran& ran, const std::vector<std::string>& words) {
  const std::string what = words_text(words);
  EXPECT_EQ(ran.code, 0) << what << "\n" << ran.err;
  EXPECT_EQ(ran.err, "") << what;
  EXPECT_EQ(lines_of(ran.out).size(), 1u) << what << ": " << ran.out;
  auto parsed = json::parse(ran.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << what << ": " << ran.out;
  return parsed;
}

struct Commands : ::testing::Test {
  test_support::IsolatedRuntime runtime;
  ScopedEnv home{"HOME", (runtime.root() / "home").native()};
  ScopedEnv config{"XDG_CONFIG_HOME", (runtime.root() / "home" / ".config").native()};
  ScopedEnv data{"XDG_DATA_HOME", (runtime.root() / "home" / ".local" / "share").native()};
  ScopedEnv state{"QUORVANE_DATA_DIR", (runtime.root() / "data").native()};
  // A manifest nobody serves: an update check fails at once, offline.
  ScopedEnv update{"QUORVANE_UPDATE_URL", "http://127.0.0.1:9/manifest.json"};
  // No logind, whatever machine runs the tests (one test brings a stand-in).
  ScopedEnv system_bus{"DBUS_SYSTEM_BUS_ADDRESS",
                       "unix:path=" + (runtime.root() / "no-system-bus").native()};
};

TEST_F(Commands, UsageErrorsEndWithTwoAndPointAtTheHelp) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"--json"}, "no command given"},
      {{"status", "--host"}, "unknown option --host"},
      {{"--yes", "status"}, "--yes is only for reset and setup"},
      {{"--yes", "ls"}, "--yes is only for reset and setup"},
      {{"version", "extra"}, "`version` takes no arguments"},
      {{"status", "now"}, "`status` takes no arguments"},
      {{"devices"}, "usage: devices list | devices revoke <device>"},
      {{"devices", "revoke"}, "usage: devices list | devices revoke <device>"},
      {{"update", "now"}, "usage: update check | update install"},
      {{"firewall"}, "usage: firewall allow"},
      {{"path", "x"}, "usage: path add | path remove | path status"},
      {{"reset"}, "usage: reset settings | reset prefs | reset geometry | reset all"},
      {{"reset", "All"}, "All is not something to reset (settings, prefs, geometry or all)"},
      {{"keep-awake"}, "usage: keep-awake on | keep-awake off | keep-awake status"},
      {{"keep-screen-on", "up"},
       "usage: keep-screen-on on | keep-screen-on off | keep-screen-on status"},
      {{"background-host", "maybe"},
       "usage: background-host on | background-host off | background-host status"},
      {{"new", "vim"}, "unknown option vim (a command goes after --)"},
      {{"attach", "-x"}, "usage: attach [<terminal>] [--read-only]"},
  };
  for (const Case& c : cases) {
    Ran ran = run_exe_with(c.words);
    expect_failure(ran, c.words, 2, "quorvane: " + c.message);
    EXPECT_EQ(lines_of(ran.err).back(), "quorvane: run `quorvane --help` for usage")
        << words_text(c.words);
  }
  Ran unknown = run_exe_with({"frobnicate"});
  expect_failure(unknown, {"frobnicate"}, 2,
                 "quorvane: \"frobnicate\" is not a command; the commands are setup, status, "
                 "devices, pair, firewall, keep-awake, keep-screen-on, update, stop, path, reset, "
                 "help, version, background-host, ls, attach, new, detach, kill, enter, "
                 "shell-integration, send");
  // Refusals of a command that parsed: one line each.
  expect_failure(run_exe_with({"--json", "setup"}), {"--json", "setup"}, 2,
                 "quorvane: setup prints as it goes; --json is not for it");
  expect_failure(run_exe_with({"reset", "all"}, "y\n"), {"reset", "all"}, 2,
                 "quorvane: add --yes to reset without being asked");
}

TEST_F(Commands, WithoutAHostEveryHostCommandEndsWithThree) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"--json", "status"},
      {"devices", "list"},
      {"devices", "revoke", "x"},
      {"pair"},
      {"keep-awake", "status"},
      {"update", "check"},
      {"update", "install"},
      {"stop"},
      {"--json", "keep-screen-on", "on"},
  };
  for (const auto& words : commands) {
    expect_failure(run_exe_with(words), words, 3, "quorvane: The Quorvane host is not running.");
  }
}

TEST_F(Commands, AgainstARealHost) {
  host_test::HostProcess host({"--host"});
  ASSERT_TRUE(host_test::eventually([&] {
    auto owner = host::find_host_owner();
    return owner && owner->pid == static_cast<std::uint32_t>(host.pid());
  }));
  const std::string pid = std::to_string(host.pid());

  // Answers printed for a person.
  Ran status = run_exe_with({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("The Quorvane " QUORVANE_VERSION
                                     " host is running (headless, pid " +
                                     pid + ")\n\nComputer  "))
      << status.out;
  EXPECT_EQ(run_exe_with({"devices", "list"}).out,
            "No devices are paired. Pair one with `quorvane pair`.\n");
  EXPECT_EQ(run_exe_with({"keep-awake", "status"}).out,
            "Keep this device awake  off\nKeep the screen on      off\n"
            "Sleep inhibitor         unsupported\n");

  // --json: one document each.
  const json answer = expect_one_document(run_exe_with({"--json", "status"}), {"--json", "status"});
  EXPECT_EQ(answer["pid"], host.pid());
  EXPECT_TRUE(answer["terminalKeeper"].is_object() || answer["terminalKeeper"].is_null());
  EXPECT_EQ(expect_one_document(run_exe_with({"--json", "devices", "list"}), {"devices"}),
            (json{{"devices", json::array()}, {"portBridgeStatus", json::object()}}));
  EXPECT_EQ(
      expect_one_document(run_exe_with({"--json", "keep-awake", "status"}), {"power"}),
      (json{
          {"keepDeviceAwake", false}, {"keepScreenOn", false}, {"sleepInhibitor", "unsupported"}}));
  EXPECT_EQ(expect_one_document(run_exe_with({"--json", "reset", "prefs", "--yes"}), {"reset"}),
            (json{{"applied", "host"}, {"scope", "prefs"}}));
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--json", "background-host", "status"},
        std::vector<std::string>{"--json", "path", "status"},
        std::vector<std::string>{"--json", "firewall", "allow"}}) {
    expect_one_document(run_exe_with(words), words);
  }

  // Failures of a host that answers.
  expect_failure(run_exe_with({"devices", "revoke", "x"}), {"devices", "revoke", "x"}, 1,
                 "quorvane: no paired device matches \"x\"");
  // The switches reach the host's own keep-awake.
  Ran awake = run_exe_with({"keep-screen-on", "on"});
  EXPECT_EQ(awake.code, 0) << awake.err;
  EXPECT_EQ(
      expect_one_document(run_exe_with({"--json", "keep-awake", "status"}), {"power"}),
      (json{{"keepDeviceAwake", true}, {"keepScreenOn", true}, {"sleepInhibitor", "unsupported"}}));
  // No gate has reported its host key to this host.
  expect_failure(run_exe_with({"--json", "pair"}), {"--json", "pair"}, 1,
                 "quorvane: Local pairing is unavailable because this process does not own port "
                 "47831. Another Quorvane instance may already be running in the tray. Exit every "
                 "Quorvane tray instance, then reopen the latest build.");
  // A development build has no background host to switch.
  Ran on = run_exe_with({"background-host", "on"});
  EXPECT_EQ(on.code, 1);
  EXPECT_EQ(on.out, "");
  EXPECT_TRUE(on.err.starts_with("quorvane: The background host needs ")) << on.err;
  Ran check = run_exe_with({"update", "check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out, "Quorvane " QUORVANE_VERSION ": error: Could not check for updates.\n");
  EXPECT_EQ(check.err, "quorvane: the update check failed\n");
  Ran checked_json = run_exe_with({"--json", "update", "check"});
  EXPECT_EQ(checked_json.code, 1);
  EXPECT_EQ(lines_of(checked_json.out).size(), 1u);
  EXPECT_EQ(json::parse(checked_json.out)["state"], "error");

  // A terminal attached inside itself would be shown its own output back
  // without end: refused, whichever way it is named.
  Ran made = run_exe_with({"new", "-d", "--", "sleep", "600"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string id = lines_of(made.out).at(0);
  {
    ScopedEnv inside{"QUORVANE_SESSION_ID", id};
    for (const std::string& name : {id, id.substr(0, 8), std::string("1")}) {
      for (const std::vector<std::string>& words :
           {std::vector<std::string>{"attach", name},
            std::vector<std::string>{"attach", "--read-only", name}}) {
        expect_failure(run_exe_with(words), words, 1,
                       "quorvane: this shell runs in terminal " + id.substr(0, 8) +
                           ", which cannot be attached inside itself");
      }
    }
  }
  EXPECT_EQ(run_exe_with({"kill", id}).code, 0);

  // --json new -d: the terminal it started, one document, as the list has it.
  const json started = expect_one_document(
      run_exe_with({"--json", "new", "-d", "--", "sleep", "600"}), {"--json", "new", "-d"});
  ASSERT_TRUE(started.is_object()) << started.dump();
  const json listed = json::parse(run_exe_with({"--json", "ls"}).out, nullptr, false);
  const auto same = std::find_if(listed.begin(), listed.end(), [&](const json& terminal) {
    return terminal.value("id", "") == started.value("id", "?");
  });
  ASSERT_NE(same, listed.end()) << started.dump() << "\n" << listed.dump();
  EXPECT_EQ(started.value("cwd", ""), same->value("cwd", "?"));
  EXPECT_EQ(run_exe_with({"kill", started.value("id", "")}).code, 0);

  // And the end.
  Ran stop = run_exe_with({"stop"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "The host (pid " + pid +
                          ") is stopping, and with it the terminal keeper and every terminal.\n");
  EXPECT_EQ(host.wait_exit(), 0);
}

// Keep-awake against a logind stand-in on a private bus: nothing is held
// while no session works; a program showing progress gets the machine's
// sleep (and, with "keep screen on", the display's) held at once; switching
// keep-awake off lets both go; the status says which at every step. The
// session is not active, so its progress lasts only until the next sweep:
// the locks are taken all the same.
TEST_F(Commands, KeepAwakeHoldsLogindsLocksOnlyWhileAsked) {
  if (auto status = power_test::again_on_private_bus("Commands.KeepAwakeHolds*")) {
    EXPECT_EQ(*status, 0);
    return;
  }
  power_test::LogindStandIn logind(runtime.root() / "held");
  ASSERT_TRUE(logind.ready());
  host_test::HostProcess host({"--host"});
  // On the private bus the keeper's first try at a scope of the user's
  // service manager waits for an answer that never comes: a loaded machine
  // can take more than the usual minute to start this host.
  ASSERT_TRUE(host_test::eventually(
      [&] {
        auto owner = host::find_host_owner();
        return owner && owner->pid == static_cast<std::uint32_t>(host.pid());
      },
      std::chrono::seconds(180)));
  auto inhibitor = [&] {
    return expect_one_document(run_exe_with({"--json", "keep-awake", "status"}), {"power"})
        .value("sleepInhibitor", "");
  };
  EXPECT_EQ(inhibitor(), "not held");
  ASSERT_EQ(run_exe_with({"keep-screen-on", "on"}).code, 0);
  EXPECT_EQ(inhibitor(), "not held") << "switched on, but no session works";

  Ran made = run_exe_with({"new", "-d", "--", "sh", "-c", "printf '\\033]9;4;3\\007'; sleep 600"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string why = "\tQuorvane\tQuorvane is running a terminal session\tblock\n";
  EXPECT_TRUE(host_test::eventually([&] {
    return logind.held() == "idle" + why + "idle:sleep" + why;
  })) << logind.held();
  EXPECT_EQ(run_exe_with({"keep-awake", "status"}).out,
            "Keep this device awake  on\nKeep the screen on      on\n"
            "Sleep inhibitor         held\n");

  ASSERT_EQ(run_exe_with({"keep-awake", "off"}).code, 0);
  EXPECT_TRUE(host_test::eventually([&] { return logind.held().empty(); })) << logind.held();
  EXPECT_EQ(inhibitor(), "not held");

  EXPECT_EQ(run_exe_with({"kill", lines_of(made.out).at(0)}).code, 0);
  EXPECT_EQ(run_exe_with({"stop"}).code, 0);
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace cli_test
