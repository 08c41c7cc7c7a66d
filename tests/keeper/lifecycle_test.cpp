#include "keeper/lifecycle.hpp"

#include <gtest/gtest.h>

namespace keeper::server::lifecycle {
namespace {

// A lifecycle whose application left at t0, with a manual clock.
struct Watch {
  Lifecycle l;
  Clock::time_point t0 = Clock::time_point() + 1000s;

  explicit Watch(std::vector<std::string> relaunch = {}) {
    l.admitted("/opt/quorvane", relaunch, t0 - 10s);
    l.departed(1, t0);
  }
  Decision at(Clock::duration since_departure, std::size_t live = 1) {
    return decide(l, live, t0 + since_departure);
  }
};

TEST(KeeperWatchdog, GraceAfterAnOrdinaryDeparture) {
  Watch w;
  EXPECT_EQ(w.at(999ms), Decision::nothing);
  EXPECT_EQ(w.at(1s), Decision::relaunch);
  EXPECT_FALSE(w.l.relaunch_is_refresh);
  EXPECT_EQ(w.l.restart_history.size(), 1u);
  // Then every 60 s while nobody connects; the fourth counted relaunch
  // within 300 s is not made.
  EXPECT_EQ(w.at(60s), Decision::nothing);
  EXPECT_EQ(w.at(61s), Decision::relaunch);
  EXPECT_EQ(w.at(121s), Decision::relaunch);
  EXPECT_EQ(w.at(181s), Decision::give_up);
  // Said once; then no relaunch while nobody connects, even once the
  // history has aged out.
  EXPECT_EQ(w.at(182s), Decision::nothing);
  EXPECT_EQ(w.at(900s), Decision::nothing);
  // An application that connects (started by hand) lifts it.
  w.l.admitted("/opt/quorvane", {}, w.t0 + 1000s);
  EXPECT_FALSE(w.l.gave_up);
}

// Each relaunched application came back; those that stayed a minute do not
// count, so four departures within five minutes are no reason to stop.
TEST(KeeperWatchdog, ARelaunchWhoseApplicationStayedNoLongerCounts) {
  Watch w;
  Clock::time_point gone = w.t0;
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(decide(w.l, 1, gone + 1s), Decision::relaunch) << round;
    w.l.admitted("/opt/quorvane", {}, gone + 3s);
    gone += 3s + settled_after;
    w.l.departed(1, gone);
  }
  EXPECT_TRUE(w.l.restart_history.empty());

  // One that leaves before the minute is up still counts.
  ASSERT_EQ(decide(w.l, 1, gone + 1s), Decision::relaunch);
  w.l.admitted("/opt/quorvane", {}, gone + 3s);
  w.l.departed(1, gone + 3s + settled_after - 1s);
  EXPECT_EQ(w.l.restart_history.size(), 1u);
}

TEST(KeeperWatchdog, HistoryEntriesExpireAfter300Seconds) {
  Watch w;
  ASSERT_EQ(w.at(1s), Decision::relaunch);
  ASSERT_EQ(w.at(61s), Decision::relaunch);
  ASSERT_EQ(w.at(121s), Decision::relaunch);
  // Exactly 300 s old stays; older goes.
  w.l.last_relaunch = w.t0 + 241s;
  EXPECT_EQ(w.at(301s), Decision::give_up);
  w.l.gave_up = false;
  w.l.last_relaunch = w.t0 + 241s;
  EXPECT_EQ(w.at(301s + 1ms), Decision::relaunch);
}

TEST(KeeperWatchdog, GracesForServicesAndHandOffs) {
  Watch service({"--service", "--headless"});
  EXPECT_EQ(service.at(29s), Decision::nothing);
  EXPECT_EQ(service.at(30s), Decision::relaunch);

  Watch handoff;
  handoff.l.handoff = true;
  EXPECT_EQ(handoff.at(59s), Decision::nothing);
  EXPECT_EQ(handoff.at(60s), Decision::relaunch);
  EXPECT_FALSE(handoff.l.handoff);
}

TEST(KeeperWatchdog, ARefreshRelaunchesWithoutCounting) {
  Lifecycle l;
  auto t = Clock::time_point() + 1000s;
  l.admitted("/opt/quorvane", {"--keep-environment"}, t);
  l.refresh_pid = 42;
  l.refresh_asked_at = t;
  EXPECT_TRUE(l.departed(42, t + 3s));
  // Also with no live session, after the ordinary grace.
  EXPECT_EQ(decide(l, 0, t + 3s + 500ms), Decision::nothing);
  EXPECT_EQ(decide(l, 0, t + 4s), Decision::relaunch);
  EXPECT_TRUE(l.relaunch_is_refresh);
  EXPECT_TRUE(l.restart_history.empty());
  EXPECT_TRUE(wants_clean_environment(l));

  // Leaving 16 s after the refresh is an ordinary departure.
  Lifecycle late;
  late.admitted("/opt/quorvane", {}, t);
  late.refresh_pid = 42;
  late.refresh_asked_at = t;
  EXPECT_FALSE(late.departed(42, t + 16s));
  EXPECT_FALSE(late.refresh_asked_at);
  // Another pid's departure is no refresh either.
  late.refresh_pid = 42;
  late.refresh_asked_at = t;
  EXPECT_FALSE(late.departed(43, t + 1s));
}

TEST(KeeperWatchdog, IdleExit) {
  Lifecycle fresh;  // never had an application
  auto t = Clock::time_point() + 1000s;
  EXPECT_EQ(decide(fresh, 0, t), Decision::nothing);
  EXPECT_EQ(decide(fresh, 0, t + 9s), Decision::nothing);
  EXPECT_EQ(decide(fresh, 0, t + 10s), Decision::exit);

  // A live session clears the idle time.
  Lifecycle l;
  l.admitted("/q", {}, t);
  l.departed(1, t);
  EXPECT_EQ(decide(l, 0, t), Decision::nothing);
  EXPECT_EQ(decide(l, 1, t + 9s), Decision::relaunch);
  EXPECT_FALSE(l.idle_since);

  // No executable known: give up instead of relaunching, once.
  Lifecycle unknown;
  unknown.departed(1, t);
  EXPECT_EQ(decide(unknown, 1, t + 2s), Decision::give_up);
  EXPECT_EQ(decide(unknown, 1, t + 3s), Decision::nothing);
}

TEST(KeeperWatchdog, RelaunchArguments) {
  EXPECT_EQ(relaunch_args({"--service", "--headless", "--keep-environment"}),
            (std::vector<std::string>{"--headless", "--keep-environment"}));
  EXPECT_EQ(relaunch_args({"--keep-environment", "--clean-environment", "--headless", "x"}),
            (std::vector<std::string>{"--headless", "--clean-environment", "--keep-environment"}));
  Lifecycle keep;
  keep.admitted("/q", {"--service", "--headless", "--keep-environment"}, {});
  EXPECT_FALSE(wants_clean_environment(keep));
  Lifecycle plain;
  plain.admitted("/q", {"--headless"}, {});
  EXPECT_TRUE(wants_clean_environment(plain));
  EXPECT_EQ(debug_list({"--headless"}), "[\"--headless\"]");
  EXPECT_EQ(debug_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
  EXPECT_EQ(clean_environment().error(), "a clean environment is only built on Windows so far");
}

}  // namespace
}  // namespace keeper::server::lifecycle
