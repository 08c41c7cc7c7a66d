// Starting the desktop application from the host: its command, the 10 s
// hold-off on a manual clock, and the start a host with "--replace" alone
// makes once it serves.
#include "host/host_main/launch_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/private_env.hpp"
#include "host/host/owner.hpp"
#include "host/host_main/host_process.hpp"
#include "shared/control/client.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using host_main::ClientLauncher;

TEST(ClientCommand, TheAppExeWinsAndASessionIsFocused) {
  using V = std::vector<std::string>;
  EXPECT_EQ(host_main::client_command("/opt/app", "/self", std::nullopt), V{"/opt/app"});
  EXPECT_EQ(host_main::client_command(std::nullopt, "/self", "s-1"),
            (V{"/self", "--focus-session", "s-1"}));
  EXPECT_FALSE(host_main::client_command(std::nullopt, std::nullopt, std::nullopt));
}

TEST(ClientLauncher, LaunchesTenSecondsApartStartOne) {
  auto clock = std::make_shared<test_support::ManualClock>();
  int starts = 0;
  ClientLauncher launcher(clock, [&](const std::vector<std::string>&) -> base::Result<pid_t> {
    ++starts;
    return base::fail("no such program");  // a failure holds off too
  });
  launcher.launch(std::nullopt);
  clock->advance(3s);
  launcher.launch(std::nullopt);
  EXPECT_EQ(starts, 1);
  clock->advance(7s);
  launcher.launch("s-1");
  EXPECT_EQ(starts, 2);
}

// `quorvane --replace` alone promises the app's window: once it serves, it
// starts the desktop application (here a stand-in that says how it ran).
TEST(ReplaceAlone, StartsTheDesktopApplicationOnceItServes) {
  cli_test::PrivateEnv env;
  const auto marker = env.root() / "app-started";
  const auto app = env.root() / "app.sh";
  {
    std::ofstream script(app);
    script << "#!/bin/sh\necho \"$# $(pwd)\" > '" << marker.native() << "'\n";
  }
  std::filesystem::permissions(app, std::filesystem::perms::owner_all);
  env.set("QUORVANE_APP_EXE", app.native());
  host_test::HostProcess host({"--replace"});
  ASSERT_TRUE(host_test::eventually([&] { return std::filesystem::exists(marker); }));
  EXPECT_TRUE(host_test::eventually([&] {
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    return line == "0 " + env.root().native();
  }));
  auto owner = host::find_host_owner();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(host.pid()));
  auto client = control::client::connect_control(5s);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->call("stop", nlohmann::json::object(), 10s).ok());
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
