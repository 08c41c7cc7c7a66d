// The watchdog and the end of a real keeper: relaunching the application
// that left, ending when there is nothing to keep, and shutting down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "keeper_harness.hpp"

namespace keeper::testing {
namespace {

using keeper_protocol::Role;

const std::uint32_t self_pid = static_cast<std::uint32_t>(::getpid());

class KeeperLifecycle : public ::testing::Test {
 protected:
  PrivateDirs dirs_;
  KeeperProcess keeper_{dirs_};
};

TEST_F(KeeperLifecycle, RelaunchesTheApplicationThatLeftWithItsArguments) {
  // The "application" records how it was started and goes away again.
  auto script = dirs_.root() / "app.sh";
  auto record = dirs_.root() / "started-with";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho \"$@\" > " << record.string() << "\n";
  }
  ::chmod(script.c_str(), 0755);
  auto app = hello(Role::app, self_pid, {"--headless", "--service-not", "-x"}, script.string());
  ASSERT_TRUE(app);
  app->client.send(spawn_message(1, "s", {"/bin/sh"}));
  ASSERT_TRUE(app->client.expect<control::Spawned>());
  app->client.close();

  ASSERT_TRUE(dirs_.wait_for_log("relaunching the app: " + script.string() + " [\"--headless\"]"));
  EXPECT_TRUE(
      dirs_.wait_for_log("no clean environment (a clean environment is only built on "
                         "Windows so far); relaunching in this one"));
  auto deadline = Clock::now() + 5s;
  std::string args;
  while (args.empty() && Clock::now() < deadline) {
    std::ifstream in(record);
    std::getline(in, args);
    if (args.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(args, "--headless");
  EXPECT_TRUE(keeper_.running());
}

TEST_F(KeeperLifecycle, EndsWhenNothingIsLeftToKeep) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  app->client.send(spawn_message(1, "short", {"/bin/sh", "-c", "exit 3"}));
  auto exited = app->client.expect<control::Exited>();
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 3u);
  auto left = Clock::now();
  app->client.close();
  // An ended session is nothing to keep: ten seconds later the keeper goes.
  EXPECT_EQ(keeper_.wait_exit(20s), 0);
  EXPECT_GE(Clock::now() - left, 9s);
  EXPECT_TRUE(dirs_.wait_for_log("no sessions and no app; exiting"));
}

TEST_F(KeeperLifecycle, ShutdownKillsEverySession) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  app->client.send(spawn_message(1, "a", {"/bin/sh"}));
  auto a = app->client.expect<control::Spawned>();
  ASSERT_TRUE(a && a->pid);
  // One that ignores the hang-up still ends.
  app->client.send(
      spawn_message(2, "b", {"/bin/sh", "-c", "trap '' HUP; while :; do sleep 1; done"}));
  auto b = app->client.expect<control::Spawned>();
  ASSERT_TRUE(b && b->pid);
  app->client.send(control::Shutdown{true});
  EXPECT_EQ(keeper_.wait_exit(10s), 0);
  EXPECT_TRUE(dirs_.wait_for_log("ending 2 session(s) and exiting: the app exited"));
  for (std::uint32_t pid : {*a->pid, *b->pid}) {
    auto deadline = Clock::now() + 5s;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "session process " << pid << " survived";
  }
}

}  // namespace
}  // namespace keeper::testing
