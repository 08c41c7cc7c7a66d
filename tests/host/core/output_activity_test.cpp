// Activity from output and input together: typing a program does not echo
// within half a second counts as held (the tab is busy with it) until the
// program answers; an echo in time is only an echo. A prompt printed by a
// program inside the session does not end the outer command.
#include "host/core/output_activity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/core/viewers/viewers.hpp"
#include "stream_test_core.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using OutputActivityTest = StreamCoreTest;
using tui::ShellMarker;

TEST_F(OutputActivityTest, TypingWithoutAnEchoInTimeIsHeld) {
  for (const int echo_after_ms : {100, 600}) {
    SCOPED_TRACE(echo_after_ms);
    auto core = stream_core();
    add_session(*core, "s");
    auto busy = [&] {
      return core::TestSeam::with_inner(
          *core, [](core::Inner& inner) { return inner.sessions->at("s").busy; });
    };
    core->viewers().write_session_input("s", "y", core::TerminalController::desktop("terminal-a"),
                                        std::nullopt);
    clock_->advance(std::chrono::milliseconds(echo_after_ms));
    core->on_terminal_data("s", "y");
    clock_->advance(std::chrono::milliseconds(300));
    core->sweep_session_activity();
    EXPECT_EQ(busy(), echo_after_ms > 500);
  }
}

// A prompt mark asks whether a program runs under the shell; that read of
// /proc may hang on a stuck child, and must not hold "desktop state" while
// it does: everything else of the host goes on meanwhile.
TEST_F(OutputActivityTest, APromptMarkReadsTheProcessesWithNoLockHeld) {
  std::mutex mutex;
  std::condition_variable changed;
  bool probing = false;
  bool released = false;
  auto core = stream_core({}, [&](core::CoreOptions& options) {
    options.inspect_process = [&](const core::ProcessQuery&) {
      std::unique_lock lock(mutex);
      probing = true;
      changed.notify_all();
      // Far longer than the look below waits: held under the lock, this
      // read would otherwise end in time for that look to pass.
      changed.wait_for(lock, std::chrono::minutes(5), [&] { return released; });
      return core::ProcessFacts{1, true};
    };
  });
  add_session(*core, "s");
  core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
    auto& session = inner.sessions->at("s");
    session.pid = static_cast<std::uint32_t>(::getpid());
    session.last_prompt_at = clock_->wall();
  });
  std::thread output([&] { core->on_terminal_data("s", "\x1b]133;A\x07$ "); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return probing; }));
  }
  // While the read hangs, the state is there for anyone who asks.
  std::atomic<bool> answered{false};
  std::thread other([&] {
    core::TestSeam::with_inner(*core, [](core::Inner&) {});
    answered = true;
  });
  for (int i = 0; i < 3000 && !answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(answered.load());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  output.join();
  other.join();
  // The answer still counts: a program runs, so its prompt is held.
  EXPECT_TRUE(core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { return inner.sessions->at("s").held_markers.has_value(); }));
}

TEST(HoldGatedPrompts, APromptOfAProgramInsideTheSessionIsHeld) {
  core::ManagedSession session(models::TerminalSession{}, nullptr, {}, nullptr, 80, 24,
                               std::nullopt);
  const ShellMarker prompt{ShellMarker::Kind::prompt_start, std::nullopt};
  const ShellMarker running{ShellMarker::Kind::command_executing, std::nullopt};
  const auto now = std::chrono::system_clock::now();
  struct Step {
    std::vector<ShellMarker> markers;
    bool program_runs;
    std::vector<ShellMarker> passed;
    bool held;
  } steps[] = {
      {{prompt}, true, {}, true},  // a nested shell's prompt
      {{prompt, running}, true, {running}, false},
      {{running, prompt}, true, {running}, true},
      {{prompt}, false, {prompt}, false},  // the session's own shell
      {{}, false, {}, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(core::hold_gated_prompts(session, step.markers, step.program_runs, now), step.passed);
    EXPECT_EQ(session.held_markers.has_value(), step.held);
  }
}

}  // namespace
}  // namespace core_test
