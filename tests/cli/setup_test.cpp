// `setup`: the six steps with recording stand-ins (answered by --yes, by a
// person at a terminal, or by nobody), the failure count and the last
// sentence, the wait for a host before pairing on a manual clock; and the
// whole walk-through by the real executable with no host.
#include "cli/setup.hpp"

#include <gtest/gtest.h>

#include "cli/host_fixture.hpp"
#include "cli/private_env.hpp"
#include "cli/run_exe.hpp"
#include "cli/typed_input.hpp"
#include "support/scoped_env.hpp"

namespace cli_test {
namespace {

using namespace std::chrono_literals;
namespace setup = cli::setup;

// Stand-ins that record which steps ran and answer as the test says.
struct Recorder {
  std::vector<std::string> ran;
  int firewall_code = 0;
  service::ServiceStatus background{.enabled = false, .needs_approval = false, .available = true};
  std::chrono::steady_clock::time_point clock{};
  int connects = 0;
  int pauses = 0;

  setup::Steps steps(cli::CliOutput& out) {
    return setup::Steps{
        .path_add =
            [this, &out] {
              ran.push_back("path");
              out.write("<path>\n");
              return 0;
            },
        .background_status = [this] { return background; },
        .background_on =
            [this, &out] {
              ran.push_back("background");
              out.write("<on>\n");
              return 0;
            },
        .firewall_allow =
            [this, &out] {
              ran.push_back("firewall");
              out.write("<fw>\n");
              return firewall_code;
            },
        .shell_status = [] { return shell_integration::Status{}; },
        .shell_on = [this]() -> base::Result<void> {
          ran.push_back("shell");
          return {};
        },
        .open_ui = [this]() -> base::Result<void> {
          ran.push_back("ui");
          return {};
        },
        .connect =
            [this] {
              ++connects;
              return base::Result<cli::Client, cli::ClientError>(cli::ClientError::no_host());
            },
        .pair =
            [this] {
              ran.push_back("pair");
              return 0;
            },
        .now = [this] { return clock; },
        .pause =
            [this](std::chrono::milliseconds delay) {
              ++pauses;
              clock += delay;
            },
    };
  }
  Ran run(bool yes, const cli::Answers& answers) {
    return run_with_output(
        [&](cli::CliOutput& out) { return setup::run(yes, answers, steps(out), out); });
  }
};

const std::string shell_question =
    "Open every new window of your terminal app (GNOME Terminal, Konsole, kitty, ...) in Quorvane, "
    "so "
    "Ctrl+\\ then s can move it to the app and your phone?";
const std::string launch_question = "Launch the Quorvane UI now? (answer n to continue in the CLI)";
const std::string nobody =
    "\nLeft as it is: no one to ask (run `quorvane setup` in a terminal, or with --yes).\n";

TEST(Setup, YesAnswersEverythingAndOpensTheUi) {
  Recorder recorder;
  Typed none("", false);
  Ran ran = recorder.run(true, none.answers());
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "Setting up Quorvane.\n"
            "\n[1/6] Put `quorvane` on your PATH\n<path>\n"
            "\n[2/6] Run the host in the background\n<on>\n"
            "\n[3/6] Let devices on your network connect\n<fw>\n"
            "\n[4/6] Move shells from your terminal app to Quorvane\n" +
                shell_question +
                " [y/N] y (--yes)\n"
                "Done: new windows open in Quorvane (`quorvane shell-integration off` stops it).\n"
                "\n[5/6] Launch the UI or continue in the CLI\n" +
                launch_question +
                " [y/N] y (--yes)\n"
                "Opening the Quorvane UI.\n"
                "\nQuorvane is set up. `quorvane --help` lists what else it does.\n");
  EXPECT_EQ(recorder.ran,
            (std::vector<std::string>{"path", "background", "firewall", "shell", "ui"}));
}

TEST(Setup, NobodyToAskAndACancelledPrompt) {
  Recorder recorder;
  recorder.firewall_code = 5;
  recorder.background.enabled = true;
  Typed none("y\ny\ny\n", false);
  Ran ran = recorder.run(false, none.answers());
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out,
            "Setting up Quorvane.\n"
            "\n[1/6] Put `quorvane` on your PATH\n<path>\n"
            "\n[2/6] Run the host in the background\n"
            "The host starts when you log in, and again if it stops.\n"
            "\n[3/6] Let devices on your network connect\n<fw>\n"
            "\n[4/6] Move shells from your terminal app to Quorvane\n" +
                shell_question + nobody + "\n[5/6] Launch the UI or continue in the CLI\n" +
                launch_question + nobody + "\n[6/6] Pair a phone\nPair a phone now?" + nobody +
                "`quorvane pair` pairs one whenever you like.\n"
                "\nSetup is finished, but 1 step did not work: see above.\n");
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"path", "firewall"}));
}

TEST(Setup, APersonAnswersAndNoHostComes) {
  Recorder recorder;
  Typed typed(" YES \nn\ny\n", true);
  Ran ran = recorder.run(false, typed.answers());
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"path", "background", "firewall", "shell"}));
  // Tries at 0, 0.5, ... 20 s: the last one, 20 whole seconds after the
  // first, gives up.
  EXPECT_EQ(recorder.connects, 41);
  EXPECT_EQ(recorder.pauses, 40);
  EXPECT_EQ(ran.err,
            "quorvane: The Quorvane host is not running: open the app, then run `quorvane "
            "pair`.\n");
  EXPECT_TRUE(
      ran.out.ends_with("\n[6/6] Pair a phone\nPair a phone now? [y/N] "
                        "\nSetup is finished, but 1 step did not work: see above.\n"))
      << ran.out;
}

TEST(Setup, AHostThatAnswersIsPaired) {
  Recorder recorder;
  PrivateEnv env;
  auto ops = std::make_shared<ScriptedOps>();
  control_harness::RunningServer server(ops);
  Typed typed("\nno\nyes\n", true);
  Ran ran = run_with_output([&](cli::CliOutput& out) {
    auto steps = recorder.steps(out);
    steps.connect = [] { return control::client::connect_control(5s); };
    return setup::run(false, typed.answers(), steps, out);
  });
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"path", "background", "firewall", "pair"}));
}

// The whole walk-through by the executable with no host, standard input
// from a pipe and a user who may not write /usr/local/bin (from a copy that
// user can reach): the link in the private home, the unavailable background
// host, and nothing asked.
TEST(Setup, ThroughTheExecutable) {
  PrivateEnv env;
  auto as_user = env.user_barred_from_usr_local_bin();
  if (!as_user) GTEST_SKIP() << "this user may write /usr/local/bin; the test would link there";
  const auto app = env.exe_for(*as_user, QUORVANE_EXE);
  if (!app) GTEST_SKIP() << "no copy of the executable could be made for the other user";
  const fs::path link = env.home() / ".local" / "bin" / "quorvane";
  Ran ran = run_exe_with({"setup"}, "y\ny\n", *as_user, *app);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "Setting up Quorvane.\n"
            "\n[1/6] Put `quorvane` on your PATH\n"
            "Linked " +
                link.string() +
                " to this app; `quorvane` works in any new terminal.\n"
                "\n[2/6] Run the host in the background\n"
                "The background host is only the installed app's (this is a development "
                "build).\n"
                "\n[3/6] Let devices on your network connect\n"
                "Linux has no application firewall: devices on your network can connect.\n"
                "\n[4/6] Move shells from your terminal app to Quorvane\n" +
                shell_question + nobody + "\n[5/6] Launch the UI or continue in the CLI\n" +
                launch_question + nobody + "\n[6/6] Pair a phone\nPair a phone now?" + nobody +
                "`quorvane pair` pairs one whenever you like.\n"
                "\nQuorvane is set up. `quorvane --help` lists what else it does.\n");
  EXPECT_EQ(fs::read_symlink(link), *app);
  EXPECT_FALSE(fs::exists(env.unit_file()));
  EXPECT_FALSE(fs::exists(env.home() / ".bash_profile"));
}

// The launch step says a window opened only when the application could have
// opened one: with no display it does not even start, and one that leaves
// with an error is a failure; one that runs on, or hands its window to the
// application already running (status 0), is an opened window.
TEST(SetupOpenUi, SaysItOpenedOnlyWhenTheApplicationRuns) {
  struct Case {
    std::optional<std::string> display;
    std::vector<std::string> argv;
    std::string error;  // empty: it opened
  } cases[] = {
      {std::nullopt, {"/bin/true"}, "there is no display to open a window on"},
      {":99", {"/bin/sh", "-c", "exit 3"}, "it left with status 3 before a window opened"},
      {":99", {"/bin/sh", "-c", "kill -9 $$"}, "it ended by signal 9 before a window opened"},
      {":99", {"/bin/true"}, ""},
      {":99", {"/bin/sleep", "2"}, ""},
  };
  cli_test::PrivateEnv env;
  test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  for (const auto& c : cases) {
    test_support::ScopedEnv display("DISPLAY", c.display);
    auto opened = cli::setup::open_ui_with(c.argv, std::chrono::milliseconds(300));
    if (c.error.empty()) {
      EXPECT_TRUE(opened) << c.argv.back() << ": " << opened.error();
    } else {
      ASSERT_FALSE(opened) << c.argv.back();
      EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
    }
  }
}

}  // namespace
}  // namespace cli_test
