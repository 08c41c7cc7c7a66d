// Activity from output and input together: typing a program does not echo
// within half a second counts as held (the tab is busy with it) until the
// program answers; an echo in time is only an echo. A prompt printed by a
// program inside the session does not end the outer command.
#include "host/core/output_activity.hpp"

#include <gtest/gtest.h>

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
          *core, [](core::Inner& inner) { return inner.sessions.at("s").busy; });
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
