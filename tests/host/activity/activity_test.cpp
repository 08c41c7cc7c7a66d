// A session's activity, taskbar progress and completion state machines, on
// instants the test chooses.
#include "host/activity/activity.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using activity::ActivityState;
using activity::Now;
using activity::TaskbarState;
using models::TaskbarProgress;
using models::TuiMode;
using Kind = tui::ShellMarker::Kind;

// Holds the steady and the system clock's instants and moves them together. The step is kept, so
// calls add up: after(249ms) followed by after(1ms) stands 250 ms past the start.
struct Clocks {
  Now now{std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
  Now after(std::chrono::milliseconds by) {
    now.mono += by;
    now.wall += by;
    return now;
  }
};

std::vector<tui::ShellMarker> marks(std::initializer_list<Kind> kinds) {
  std::vector<tui::ShellMarker> out;
  for (auto kind : kinds) out.push_back({kind, std::nullopt});
  return out;
}

// Feeds one update in canonical mode with all four flags false, so that only the marks and what
// the state already holds can cause a change.
std::optional<activity::Change> sweep(ActivityState& state, std::vector<tui::ShellMarker> m,
                                      Now now) {
  return state.update(m, TuiMode::canonical, false, false, false, false, now);
}

TEST(ActivityState, EnterThenAQuickPromptNeverTurnsActive) {
  Clocks clock;
  ActivityState state;
  EXPECT_FALSE(state.enter(clock.now));
  EXPECT_FALSE(sweep(state, {}, clock.after(249ms))) << "active needs 250 ms of wanting it";
  // The prompt mark arrives in the very update that reaches 250 ms, and it wins: the pending
  // activity is dropped instead of committed.
  EXPECT_FALSE(sweep(state, marks({Kind::prompt_start}), clock.after(1ms)));
  EXPECT_FALSE(state.committed());
  // A further second without marks shows that the prompt ended the wait for good and did not
  // merely postpone it.
  EXPECT_FALSE(sweep(state, {}, clock.after(1s)));
}

TEST(ActivityState, ACommandRunsFromItsStartMarkToItsEndMark) {
  Clocks clock;
  ActivityState state;
  EXPECT_FALSE(sweep(state, marks({Kind::command_executing}), clock.now));
  // No new mark is needed: the start mark is remembered, and activity commits once 250 ms have
  // passed since it.
  auto busy = sweep(state, {}, clock.after(250ms));
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->active);
  auto idle = sweep(state, marks({Kind::command_finished}), clock.after(750ms));
  ASSERT_TRUE(idle) << "idle commits at once";
  EXPECT_FALSE(idle->active);
  EXPECT_NE(idle->since, busy->since);
}

TEST(ActivityState, AFullScreenProgramIsActiveOnOutputAndIdleWhenQuiet) {
  Clocks clock;
  ActivityState state;
  // No marks are given here, so the mode and the flags decide. The same flags 300 ms later are
  // past the 250 ms wait and commit active; the changed flags at the end commit idle.
  EXPECT_FALSE(state.update({}, TuiMode::fullscreen, false, false, true, true, clock.now));
  EXPECT_TRUE(state.update({}, TuiMode::fullscreen, false, false, true, true, clock.after(300ms)));
  auto quiet = state.update({}, TuiMode::fullscreen, false, true, false, false, clock.after(2s));
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->active);
}

TEST(TaskbarState, ProgressChangesAndWhatABusyPeriodLeaves) {
  Clocks clock;
  TaskbarState taskbar;
  // Being busy is enough to show an indeterminate bar, before any progress has been reported.
  EXPECT_TRUE(taskbar.set_busy(true, clock.now));
  EXPECT_EQ(taskbar.effective().state, models::TaskbarState::indeterminate);
  // Indeterminate ignores its value; a value state does not.
  EXPECT_FALSE(taskbar.report({models::TaskbarState::indeterminate, 1}, clock.now));
  EXPECT_FALSE(taskbar.report({models::TaskbarState::indeterminate, 2}, clock.now));
  EXPECT_TRUE(taskbar.report({models::TaskbarState::value, 10}, clock.now));
  EXPECT_TRUE(taskbar.report({models::TaskbarState::value, 20}, clock.now));
  EXPECT_TRUE(taskbar.progress_seen());
  EXPECT_TRUE(taskbar.explicit_since());
  // The end of the busy period clears a value, keeps an error.
  EXPECT_TRUE(taskbar.set_busy(false, clock.now));
  // The value 20 reported last is gone: ending the busy period replaced it with a clear state and
  // a zero value.
  EXPECT_EQ(taskbar.effective(), (TaskbarProgress{models::TaskbarState::clear, 0}));
  EXPECT_TRUE(taskbar.report({models::TaskbarState::error, 3}, clock.now));
  // Neither a repeated end of the busy period nor clear_transient removes an error. It stays,
  // value included, until a clear is reported, which also resets explicit_since.
  EXPECT_FALSE(taskbar.set_busy(false, clock.now));
  EXPECT_FALSE(taskbar.clear_transient(clock.now));
  EXPECT_EQ(taskbar.effective(), (TaskbarProgress{models::TaskbarState::error, 3}));
  EXPECT_TRUE(taskbar.report({models::TaskbarState::clear, 0}, clock.now));
  EXPECT_FALSE(taskbar.explicit_since());
}

TEST(LongRunCompletion, OnlyAnUntouchedRunAsLongAsTheThreshold) {
  const std::string start = "2026-01-02T03:04:05Z";
  struct Case {
    bool was_active, now_active, touched, progress_seen;
    std::string start, finish;
    bool completion, mark;
  };
  // 03:04:05 to 03:05:05 is exactly 60,000 ms and counts; one millisecond less does not. A run of
  // one second with progress seen earns the mark but no completion. The last four rows are long
  // enough or have progress, yet a touch, no earlier activity, activity still going on or an
  // unreadable start denies both.
  const Case cases[] = {
      {true, false, false, false, start, "2026-01-02T03:05:05Z", true, true},
      {true, false, false, false, start, "2026-01-02T03:05:04.999+00:00", false, false},
      {true, false, false, true, start, "2026-01-02T03:04:06Z", false, true},
      {true, false, true, true, start, "2026-01-02T04:00:00Z", false, false},
      {false, false, false, true, start, "2026-01-02T04:00:00Z", false, false},
      {true, true, false, true, start, "2026-01-02T04:00:00Z", false, false},
      {true, false, false, true, "yesterday", "2026-01-02T04:00:00Z", false, false},
  };
  for (const auto& c : cases) {
    auto [completion, mark] = activity::long_run_completion(
        c.was_active, c.start, c.now_active, c.finish, 60'000, c.touched, c.progress_seen);
    EXPECT_EQ(completion.has_value(), c.completion) << c.finish;
    EXPECT_EQ(mark, c.mark) << c.finish;
    if (completion) {
      // The start is handed on as the text that was given, not reformatted.
      EXPECT_EQ(completion->started_at, c.start);
    }
  }
}

TEST(LatestWithin, TheLaterInstantCounts) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(activity::latest_within(std::nullopt, std::nullopt, now, 500ms));
  // The instant 10 s back is too old, but the later one is exactly 500 ms back and the bound is
  // inclusive. At 501 ms the answer turns to no.
  EXPECT_TRUE(activity::latest_within(now - 10s, now - 500ms, now, 500ms));
  EXPECT_FALSE(activity::latest_within(now - 501ms, std::nullopt, now, 500ms));
  EXPECT_FALSE(activity::latest_within(now + 1s, std::nullopt, now, 500ms)) << "in the future";
}

}  // namespace
