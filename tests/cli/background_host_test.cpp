// `background-host` and `firewall allow`: the background host switched
// through a recording systemd stand-in (the unit file appears and goes), or
// through a running host, the state sentences, and what both commands answer
// on a machine without a user manager or an application firewall, through
// the dispatcher and the real executable.
#include "cli/background_host.hpp"

#include <gtest/gtest.h>

#include "cli/host_fixture.hpp"
#include "cli/private_env.hpp"
#include "cli/run_exe.hpp"
#include "shared/service/support.hpp"

namespace cli_test {
namespace {

using cli::SwitchAction;
namespace background_host = cli::background_host;

const std::string unavailable =
    "The background host is only the installed app's (this is a development build).\n";
const std::string no_manager =
    "The background host needs a systemd user session (systemctl --user), and none answers "
    "here.\n";
// Expected from `status` and from a successful `on` alike, since both print the state that holds
// afterwards.
const std::string starts = "The host starts when you log in, and again if it stops.\n";
const std::string does_not = "The host does not start when you log in.\n";

// A connect step that finds no running host, so that the command has to work on the service
// context itself.
base::Result<cli::Client, cli::ClientError> no_host() {
  return cli::ClientError::no_host();
}

TEST(BackgroundText, FirstRuleThatHolds) {
  struct Case {
    service::ServiceStatus state;  // enabled, needs approval, available
    bool installed;
    std::string text;
  };
  // The cases overlap so that the order of the rules shows. The first has enabled and needs
  // approval set, yet unavailable wins; the fourth is enabled, yet needs approval wins.
  // `installed` only chooses between the two unavailable texts: the last case is not installed and
  // still gets the ordinary sentence.
  const Case cases[] = {
      {{true, true, false}, false, unavailable},
      {{}, false, unavailable},
      // The installed app without a user manager is no development build.
      {{}, true, no_manager},
      {{true, true, true},
       false,
       "The background host is turned off in the systemd user manager (systemctl --user); allow "
       "Quorvane there.\n"},
      {{true, false, true}, true, starts},
      {{false, false, true}, false, does_not},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(background_host::text(c.state, c.installed), c.text) << codec::to_text(c.state);
  }
}

struct WithManager : ::testing::Test {
  // `env` has to come first: members are initialised in the order of declaration, and both `exe`
  // and `manager` take their paths from it.
  PrivateEnv env;
  fs::path exe = env.root() / "install" / "quorvane";
  service_test::FakeManager manager{env.unit_file()};

  // Built anew for each run, but it points to the fixture's one manager, so what `on` did is still
  // there for the next `status` or `off`.
  service::Context context() {
    service::Context c;
    c.manager = &manager;
    c.host_exe = exe;
    c.running_exe = exe;
    c.unit_dir = env.unit_file().parent_path();
    c.support_dir = env.root() / "support";
    // Waits between attempts take no time in the tests.
    c.pause = [](std::chrono::milliseconds) {};
    return c;
  }
  Ran run(SwitchAction action, bool json = false) {
    return run_with_output([&](cli::CliOutput& out) {
      return background_host::run(action, json, context(), no_host, out);
    });
  }
};

TEST_F(WithManager, OnStatusOffWithoutAHost) {
  Ran off_status = run(SwitchAction::status, true);
  EXPECT_EQ(off_status.out, "{\"available\":true,\"enabled\":false,\"needsApproval\":false}\n");

  Ran on = run(SwitchAction::on);
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out, starts);
  // The unit file has to match the generated text byte for byte, including the path of this
  // fixture's executable.
  EXPECT_EQ(read_text(env.unit_file()), *service::agent_unit(exe));
  // Writing the file is not enough: the manager must also be told, exactly once, to enable the
  // unit, and --now starts it in the same step.
  EXPECT_EQ(manager.count("enable --now -- com.quorvane.desktop.background.service"), 1u);
  EXPECT_EQ(run(SwitchAction::status).out, starts);

  Ran off = run(SwitchAction::off, true);
  EXPECT_EQ(off.code, 0);
  EXPECT_EQ(off.out, "{\"available\":true,\"enabled\":false,\"needsApproval\":false}\n");
  // Switching off removes the unit file, not just its enabled state.
  EXPECT_FALSE(fs::exists(env.unit_file()));
}

TEST_F(WithManager, FailuresAreExitCodeOne) {
  manager.reachable = false;
  Ran on = run(SwitchAction::on);
  EXPECT_EQ(on.code, 1);
  EXPECT_EQ(on.out, "");
  EXPECT_EQ(on.err, "quorvane: The background host needs a systemd user session\n");
  // A failed `on` must leave no unit file behind.
  EXPECT_FALSE(fs::exists(env.unit_file()));
  // `status` has no failure to report here: it describes the missing manager in its normal output.
  // The context counts as installed, so the text is not the one for a development build.
  EXPECT_EQ(run(SwitchAction::status).out, no_manager);

  // Only "no host" lets the command do the switching itself. With any other connect error it stops
  // and prints that error; the manager is still unreachable at this point, yet its message is not
  // the one expected.
  Ran refused = run_with_output([&](cli::CliOutput& out) {
    return background_host::run(
        SwitchAction::on, false, context(),
        [] { return base::Result<cli::Client, cli::ClientError>(cli::ClientError::io("reset")); },
        out);
  });
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "quorvane: " + cli::ClientError::io("reset").text() + "\n");
}

struct BackgroundThroughTheDispatcher : ::testing::Test {
  PrivateEnv env;
  FakeKeeper keeper;
};

TEST_F(BackgroundThroughTheDispatcher, AHostSwitchesIt) {
  // Shared with the server, so the test can script answers and read the recorded requests while
  // the server runs.
  auto ops = std::make_shared<ScriptedOps>();
  control_harness::RunningServer server(ops);
  // The answer has to be in place before the command is dispatched, as the command asks the host
  // during the call.
  ops->answer("background.set",
              json{{"available", true}, {"enabled", true}, {"needsApproval", false}});
  Ran on = dispatch({"background-host", "on"}, keeper);
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out, starts);
  // One request is all that `on` may send: the sentence it prints comes from the state in that
  // answer, with no second question.
  ASSERT_EQ(ops->requests().size(), 1u);
  EXPECT_EQ(ops->requests()[0],
            (std::pair<std::string, json>{"background.set", json{{"enabled", true}}}));
  // An error from the host becomes exit code 1, with its message after the program's name on
  // standard error.
  ops->answer("background.set", control::OpError::make(control::codes::unavailable, "no answer"));
  Ran off = dispatch({"background-host", "off"}, keeper);
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.err, "quorvane: no answer\n");
}

// This build runs from its build tree, not an install tree, and the machine
// has no user manager: the unavailable branch, and no unit file.
TEST_F(BackgroundThroughTheDispatcher, ThroughTheExecutable) {
  for (const char* action : {"status", "on", "off"}) {
    Ran ran = run_exe_with({"background-host", action});
    // `status` succeeds even where the feature is unavailable, because it only describes; `on` and
    // `off` can't do what was asked, so they exit with 1.
    const bool status = std::string(action) == "status";
    if (status) {
      EXPECT_EQ(ran.code, 0);
      EXPECT_EQ(ran.out, unavailable);
    } else {
      EXPECT_EQ(ran.code, 1) << action;
      EXPECT_EQ(ran.err, "quorvane: The background host needs the installed app\n") << action;
    }
  }
  Ran json_status = run_exe_with({"--json", "background-host", "status"});
  EXPECT_EQ(json_status.out, "{\"available\":false,\"enabled\":false,\"needsApproval\":false}\n");
  EXPECT_FALSE(fs::exists(env.unit_file()));
}

// With nothing to allow, the command still succeeds, and its JSON says allowed. It is run through
// the dispatcher and through the executable, which have to print the same sentence.
TEST_F(BackgroundThroughTheDispatcher, FirewallAllowHasNothingToAllow) {
  const std::string text =
      "Linux has no application firewall: devices on your network can connect.\n";
  Ran direct = dispatch({"firewall", "allow"}, keeper);
  EXPECT_EQ(direct.code, 0);
  EXPECT_EQ(direct.out, text);
  Ran exe = run_exe_with({"--json", "firewall", "allow"});
  EXPECT_EQ(exe.code, 0);
  EXPECT_EQ(exe.out, "{\"allowed\":true,\"firewall\":\"Off\"}\n");
  EXPECT_EQ(exe.err, "");
  EXPECT_EQ(run_exe_with({"firewall", "allow"}).out, text);
}

}  // namespace
}  // namespace cli_test
