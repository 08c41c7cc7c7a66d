// The watchdog and the end of a real keeper: relaunching the application
// that left, ending when there is nothing to keep, and shutting down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "keeper/server.hpp"
#include "keeper_harness.hpp"
#include "support/manual_clock.hpp"

namespace keeper::testing {
namespace {

using keeper_protocol::Role;

// The tests that need a real keeper start their own.
class KeeperLifecycle : public ::testing::Test {
 protected:
  PrivateDirs dirs_;
};

TEST_F(KeeperLifecycle, RelaunchesTheApplicationThatLeftWithItsArguments) {
  KeeperProcess keeper_(dirs_);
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
  // The keeper's server in a child of this test, on a manual clock: the ten
  // seconds pass at once. The child reports through its exit status and a
  // pipe, since it ends by the watchdog's own exit.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    auto clock = std::make_shared<test_support::ManualClock>();
    auto host = std::make_shared<server::Host>(clock);
    auto spawned = host->install_session(spawn_message(1, "short", {"/bin/sh", "-c", "exit 3"}));
    if (!spawned) ::_exit(10);
    // The session ends; its exit is recorded by its waiter.
    for (auto deadline = Clock::now() + 20s;; std::this_thread::sleep_for(20ms)) {
      if (auto state = host->lock(); state->sessions.at("short").exit_code) {
        if (*state->sessions.at("short").exit_code != 3) ::_exit(11);
        break;
      }
      if (Clock::now() > deadline) ::_exit(12);
    }
    // An ended session is nothing to keep: ten seconds later the keeper goes.
    host->watchdog_tick();
    clock->advance(9s);
    host->watchdog_tick();
    char nine = '9';
    if (::write(report[1], &nine, 1) != 1) ::_exit(13);
    clock->advance(1s);
    host->watchdog_tick();
    ::_exit(14);  // the watchdog did not end the process
  }
  ::close(report[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  char seen = 0;
  EXPECT_EQ(::read(report[0], &seen, 1), 1);
  ::close(report[0]);
  EXPECT_EQ(seen, '9') << "still there nine seconds later";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dirs_.wait_for_log("no sessions and no app; exiting"));
}

// The application keeps leaving and the budget is spent: the keeper stops
// relaunching, and the shells wait for the next application that connects.
// In a child of this test on a manual clock, as above: a keeper that ended
// would end the test's process.
TEST_F(KeeperLifecycle, ASpentBudgetKeepsTheSessions) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto clock = std::make_shared<test_support::ManualClock>();
    auto host = std::make_shared<server::Host>(clock);
    auto spawned = host->install_session(
        spawn_message(1, "kept", {"/bin/sh", "-c", "while :; do sleep 1; done"}));
    if (!spawned || !*spawned) ::_exit(10);
    const auto shell = static_cast<pid_t>(**spawned);
    {
      auto state = host->lock();
      state->lifecycle.admitted("/bin/true", {}, clock->now());
      state->lifecycle.departed(1, clock->now());
    }
    // Relaunches at 1, 61 and 121 s; the fourth is not made; long after,
    // still no relaunch and no idle exit.
    for (auto step : {1s, 60s, 60s, 60s, 600s}) {
      clock->advance(step);
      host->watchdog_tick();
    }
    int code = ::kill(shell, 0) == 0 && host->lock()->sessions.size() == 1 ? 0 : 11;
    ::kill(-shell, SIGKILL);
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dirs_.wait_for_log(
      "the app could not be restarted (3 relaunches within 300 s); no more relaunches, keeping 1 "
      "session(s) for the next app that connects"));
  std::string log = dirs_.log_text();
  std::size_t relaunches = 0;
  for (auto at = log.find("relaunching the app: /bin/true"); at != std::string::npos;
       at = log.find("relaunching the app: /bin/true", at + 1)) {
    ++relaunches;
  }
  EXPECT_EQ(relaunches, 3u);
  EXPECT_EQ(log.find("ending "), std::string::npos);
}

TEST_F(KeeperLifecycle, ShutdownKillsEverySession) {
  KeeperProcess keeper_(dirs_);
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
