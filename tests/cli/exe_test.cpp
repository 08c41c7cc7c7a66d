// The built executable as a person runs it, on a private runtime directory:
// no host and no keeper, a real keeper holding terminals, and a control
// server in this process standing in for the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/describe.hpp"
#include "cli/host_fixture.hpp"
#include "cli/run_exe.hpp"
#include "keeper/keeper_harness.hpp"

namespace cli_test {
namespace {

namespace keeper_testing = keeper::testing;

// Runs the executable with the words and this process's environment, and
// collects both streams until it ends.
Ran run_exe(const std::vector<std::string>& words) {
  return run_exe_with(words);
}

struct Exe : ::testing::Test {
  // A fresh 0700 XDG_RUNTIME_DIR, TMPDIR and HOME for this process and the
  // executables it starts.
  keeper_testing::PrivateDirs dirs;
  Exe() { ::setenv("QUORVANE_DATA_DIR", (dirs.root() / "home" / "data").c_str(), 1); }
};

const std::string not_running = "quorvane: The Quorvane host is not running.\n";

TEST_F(Exe, NoHostAndNoKeeper) {
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"status"}, {"keep-awake", "status"}}) {
    Ran ran = run_exe(words);
    EXPECT_EQ(ran.code, 3) << joined(words);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, not_running) << joined(words);
  }
}

TEST_F(Exe, CommandsThatNeedNoHost) {
  Ran version = run_exe({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "quorvane " QUORVANE_VERSION "\n");
  EXPECT_EQ(version.err, "");
  Ran setup = run_exe({"--json", "setup"});
  EXPECT_EQ(setup.code, 2);
  EXPECT_EQ(setup.out, "");
  EXPECT_EQ(setup.err, "quorvane: setup prints as it goes; --json is not for it\n");
}

TEST_F(Exe, AKeeperThatStillHoldsTerminals) {
  keeper_testing::KeeperProcess keeper(dirs);
  {
    auto app =
        keeper_testing::hello(keeper_protocol::Role::app, static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(app);
    for (std::uint64_t req : {1, 2}) {
      app->client.send(
          keeper_testing::spawn_message(req, "s" + std::to_string(req), {"/bin/sleep", "600"}));
      auto spawned = app->client.expect<keeper_protocol::control::Spawned>();
      ASSERT_TRUE(spawned && spawned->pid) << "spawn " << req;
    }
  }
  // The app has gone once the keeper says so; only then is it not attached.
  ASSERT_TRUE(dirs.wait_for_log("app pid=" + std::to_string(::getpid()) + " left"))
      << dirs.log_text();

  Ran status = run_exe({"status"});
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, not_running + "quorvane: the terminal keeper (pid " +
                            std::to_string(keeper.pid()) +
                            ") still holds 2 terminal(s) and starts the host again by itself, "
                            "as after a crash\n");
  Ran power = run_exe({"keep-awake", "status"});
  EXPECT_EQ(power.code, 3);
  EXPECT_EQ(power.err, not_running);
  EXPECT_TRUE(keeper.running());
}

TEST_F(Exe, AnswersOfAHost) {
  auto ops = std::make_shared<ScriptedOps>();
  control_harness::RunningServer server(ops);
  ops->answer("stop", json::object());
  ops->answer("power.set", json{{"keepDeviceAwake", true}, {"keepScreenOn", true}});
  ops->answer("devices.list", json{{"devices", json::array({json{{"id", "a1"},
                                                                 {"name", "Tablette"},
                                                                 {"platform", "android"},
                                                                 {"addedAt", "2024-04-01"},
                                                                 {"lastSeenAt", ""},
                                                                 {"online", true}}})}});
  ops->answer("status", control::OpError::make(control::codes::expired, "too late"));

  Ran stop = run_exe({"stop"});
  EXPECT_EQ(stop.code, 0);
  EXPECT_EQ(stop.out,
            "The host (pid -) is stopping, and with it the terminal keeper and every terminal.\n");
  Ran power = run_exe({"--json", "keep-screen-on", "on"});
  EXPECT_EQ(power.code, 0);
  EXPECT_EQ(power.out, "{\"keepDeviceAwake\":true,\"keepScreenOn\":true}\n");
  Ran devices = run_exe({"devices", "list"});
  EXPECT_EQ(devices.code, 0);
  EXPECT_EQ(devices.out,
            "NAME      ID  PLATFORM  STATUS  PUSH  LAST SEEN  PORTS\n"
            "Tablette  a1  android   online  -     -          -\n");
  Ran status = run_exe({"status"});
  EXPECT_EQ(status.code, 4);
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, "quorvane: too late\n");
}

}  // namespace
}  // namespace cli_test
