// Real programs through the output handler: the output of vim, less, top,
// htop, hooked bash, zsh and fish, a plain stream and coloured compiler
// output, recorded in pseudo-terminals (fixtures/record_fixture), is fed at
// its recorded pace as a session's consumer feeds it, with the activity
// sweep running every 250 ms of that time. Checked: what the handler
// decided (full-screen mode and the sequences it inserted, titles, folders,
// activity, progress, completion), and that a viewer replaying the session
// at any point between two reads sees, cell for cell with colours and
// cursor, what a viewer of the whole stream sees, as libvterm draws it. The
// replays' size against the stream's is reported per fixture.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "host/core/consumer.hpp"
#include "host/core/fixture_reader.hpp"
#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/stream_test_core.hpp"
#include "host/core/test_seam.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/stream_opt/stream_opt.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/vterm_terminal.hpp"

namespace core_test {
namespace {

constexpr const char* kWindow = "terminal-a";
constexpr std::uint16_t kCols = 80;
constexpr std::uint16_t kRows = 24;

struct Expected {
  const char* name;
  std::vector<std::string> modes;       // the mode events, in order
  int injected;                         // alternate-screen switches the handler inserted
  bool fullscreen_app;                  // the tab showed a full-screen program
  std::string title;                    // at the end
  std::string cwd;                      // at the end
  std::vector<std::uint32_t> progress;  // value progress shown, in order
  int completions;
  std::string completion_title;
  bool check_each_read;  // replay fidelity after every read, not only at the end
};

std::vector<Expected> table() {
  const std::vector<std::string> full = {"fullscreen", "canonical"};
  const std::vector<std::uint32_t> shell_progress = {40, 90};
  return {
      {"vim", full, 0, true, "sh", "/", {}, 0, "", true},
      // A pager on the alternate screen with nothing but text: the tab does
      // not count it as a full-screen program.
      {"less", full, 0, false, "sh", "/", {}, 0, "", true},
      // This top redraws the main screen from its top-left corner: a clear
      // screen and lines, nothing that marks a full-screen program.
      {"top", {}, 0, false, "sh", "/", {}, 0, "", true},
      {"htop", full, 0, true, "sh", "/", {}, 0, "", true},
      {"bash", {}, 0, false, "built", "/tmp", shell_progress, 1, "sleep 6; false", true},
      {"zsh", {}, 0, false, "built", "/tmp", shell_progress, 1, "sleep 6; false", true},
      // Fish titles the tab with the running command and the folder itself.
      {"fish", {}, 0, false, "exit /tmp", "/tmp", shell_progress, 1, "sleep 6; false /tmp", true},
      {"plain", {}, 0, false, "sh", "/", {}, 0, "", false},
      {"compiler", {}, 0, false, "sh", "/", {}, 0, "", true},
  };
}

class FixturesScreen : public StreamCoreTest {
 protected:
  // Feeds the reads at their recorded pace; `each` runs after every read.
  void play(core::Core& core, const std::vector<Read>& reads, const std::function<void()>& each) {
    stream_opt::StreamOpt optimiser;
    std::string pending;
    for (const auto& read : reads) {
      wait(core, read.gap_ms);
      if (read.typed) {
        core.viewers().write_session_input(
            "s", read.bytes, core::TerminalController::desktop(kWindow), std::nullopt);
        continue;
      }
      pending += read.bytes;
      std::string text = stream_opt::optimize(optimiser, core::take_utf8_prefix(pending));
      if (!text.empty()) core.on_terminal_data("s", std::move(text));
      each();
    }
    std::string rest = stream_opt::take_pending(optimiser) + pending;
    if (!rest.empty()) core.on_terminal_data("s", std::move(rest));
  }
  // Moves the clock on, with the activity sweep's passes on the way.
  void wait(core::Core& core, int ms) {
    for (; ms > 0; ms -= 250) {
      clock_->advance(std::chrono::milliseconds(std::min(ms, 250)));
      core.sweep_session_activity();
    }
  }
  std::string stream() {
    std::string text;
    for (const auto& d : viewers_.of(kWindow, {"data"})) text += d.text;
    return text;
  }
};

vterm_test::TerminalState screen_of(const std::vector<models::SessionSegment>& segments) {
  vterm_test::Terminal terminal(kCols, kRows, true);
  // One write per size: this emulator may end elsewhere when the same bytes
  // come in other writes.
  std::vector<models::SessionSegment> merged;
  for (const auto& segment : segments) {
    if (!merged.empty() && merged.back().cols == segment.cols &&
        merged.back().rows == segment.rows) {
      merged.back().data += segment.data;
    } else {
      merged.push_back(segment);
    }
  }
  for (const auto& segment : merged) {
    terminal.resize(segment.cols, segment.rows);
    terminal.feed(segment.data);
  }
  return terminal.state();
}

// Where two screens differ first, empty when they are the same.
std::string difference(const vterm_test::TerminalState& got,
                       const vterm_test::TerminalState& want) {
  if (got == want) return {};
  std::ostringstream out;
  out << "replay: cursor " << got.cursor_row << "," << got.cursor_col << " alt " << got.alt_screen
      << " mouse " << got.mouse << "; stream: cursor " << want.cursor_row << "," << want.cursor_col
      << " alt " << want.alt_screen << " mouse " << want.mouse;
  for (std::size_t row = 0; row < got.cells.size() && row < want.cells.size(); ++row) {
    if (got.cells[row] == want.cells[row]) continue;
    out << "\nrow " << row << " replay: " << got.cells[row] << "\nrow " << row
        << " stream: " << want.cells[row];
    break;
  }
  return out.str();
}

TEST_F(FixturesScreen, RecordedProgramsAreFollowedAndReplayedFaithfully) {
  for (const Expected& expected : table()) {
    SCOPED_TRACE(expected.name);
    const auto reads = read_fixture(expected.name);
    ASSERT_FALSE(reads.empty());
    viewers_.clear();
    auto core = stream_core(
        [](store::StoredState& state) { state.settings.completion_notice_threshold_ms = 5000; });
    add_session(*core, "s", kCols, kRows);
    // The window has focus, so it follows the tab when cd-follow moves it.
    core::TestSeam::with_inner(*core, [](core::Inner& inner) {
      inner.windows.bind(kWindow, "work");
      inner.windows.subscribe(kWindow, "s");
      inner.windows.focus(kWindow);
    });
    bool fullscreen_app = false;
    std::size_t checked = 0;
    play(*core, reads, [&] {
      fullscreen_app = fullscreen_app || core::TestSeam::with_inner(*core, [](core::Inner& inner) {
                         return inner.sessions->at("s").session.fullscreen_app;
                       });
      if (!expected.check_each_read) return;
      const auto replay = core->viewers().session_buffer("s", std::nullopt, false).replay.segments;
      ASSERT_EQ(difference(screen_of(replay), screen_of({{kCols, kRows, stream()}})), "")
          << "after read " << checked;
      ++checked;
    });
    // The shell's next prompt, as it follows a program's end.
    core->on_terminal_data("s", "\x1b]133;A\x07$ ");

    const std::string text = stream();
    const auto replay = core->viewers().session_buffer("s", std::nullopt, false).replay.segments;
    EXPECT_EQ(difference(screen_of(replay), screen_of({{kCols, kRows, text}})), "");
    std::size_t replay_bytes = 0;
    for (const auto& segment : replay) replay_bytes += segment.data.size();
    std::cout << "[ ratio ] " << expected.name << ": stream " << text.size() << " bytes, replay "
              << replay_bytes << " bytes (" << (100.0 * replay_bytes / text.size()) << "%)\n";

    std::vector<std::string> modes;
    for (const auto& d : viewers_.of(kWindow, {"desktop-mode"})) modes.push_back(d.payload["mode"]);
    EXPECT_EQ(modes, expected.modes);
    std::size_t injected = 0;
    for (std::size_t at = text.find("\x1b[?1049h"); at != std::string::npos;
         at = text.find("\x1b[?1049h", at + 1)) {
      ++injected;
    }
    std::size_t sent = 0;
    for (const auto& read : reads) {
      for (std::size_t at = read.bytes.find("\x1b[?1049h"); at != std::string::npos;
           at = read.bytes.find("\x1b[?1049h", at + 1)) {
        ++sent;
      }
    }
    EXPECT_EQ(static_cast<int>(injected - sent), expected.injected);
    EXPECT_EQ(fullscreen_app, expected.fullscreen_app);

    std::vector<std::uint32_t> progress;
    for (const auto& d : viewers_.of(kWindow, {"desktop-taskbar"})) {
      if (d.payload["taskbar"]["state"] == "value")
        progress.push_back(d.payload["taskbar"]["progress"]);
    }
    EXPECT_EQ(progress, expected.progress);

    const auto completions = viewers_.of(kWindow, {"desktop-completion"});
    ASSERT_EQ(static_cast<int>(completions.size()), expected.completions);
    for (const auto& completion : completions) {
      const auto started = store::read_rfc3339(completion.payload["startedAt"].get<std::string>());
      const auto finished =
          store::read_rfc3339(completion.payload["finishedAt"].get<std::string>());
      ASSERT_TRUE(started && finished);
      // From the moment the busy state committed, a quarter second after
      // the command began, to its end.
      EXPECT_GE(*finished - *started, std::chrono::seconds(5));
      EXPECT_LT(*finished - *started, std::chrono::seconds(7));
      EXPECT_EQ(completion.payload["title"], expected.completion_title);
    }
    core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      const auto& session = inner.sessions->at("s").session;
      EXPECT_EQ(session.title, expected.title);
      EXPECT_EQ(session.cwd, expected.cwd);
      EXPECT_EQ(session.tui_mode, models::TuiMode::canonical);
      EXPECT_EQ(session.activity, models::SessionActivity::idle);
    });
  }
}

// A full-screen program that drew its screen once and then only updates a
// corner of it for longer than the history holds: the cut frame lives on in
// the compacted segments, and a viewer attaching then sees the whole screen.
TEST_F(FixturesScreen, AFullScreenProgramDrawnBeforeACutIsReplayedWhole) {
  auto core = stream_core();
  add_session(*core, "s", kCols, kRows);
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.windows.bind(kWindow, "work");
    inner.windows.subscribe(kWindow, "s");
  });
  std::string frame = "\x1b[?1049h\x1b[H\x1b[2J";
  for (int row = 1; row <= kRows; ++row) {
    frame += "\x1b[" + std::to_string(row) + ";1H\x1b[3" + std::to_string(row % 8) + "mrow " +
             std::to_string(row) + " drawn once\x1b[0m";
  }
  core->on_terminal_data("s", frame);
  std::size_t updates = 0;
  for (std::uint64_t tick = 0; updates < 3u * core::history_cap;) {
    std::string chunk;
    while (chunk.size() < 16'384) {
      chunk += "\x1b[1;60H\x1b[1mtick " + std::to_string(tick++) + "\x1b[0m";
    }
    updates += chunk.size();
    core->on_terminal_data("s", std::move(chunk));
  }
  const bool cut_with_segments = core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    const auto& session = inner.sessions->at("s");
    return session.history.text.view().find("drawn once") == std::string::npos &&
           !session.history.segments.empty();
  });
  ASSERT_TRUE(cut_with_segments);
  const auto replay = core->viewers().session_buffer("s", std::nullopt, false).replay.segments;
  // Every update overwrites the one before (the counter only grows), so the
  // frame and the last update show what the whole stream shows; this
  // emulator does not take megabytes of it in one piece.
  const auto sent = viewers_.of(kWindow, {"data"});
  ASSERT_GT(sent.size(), 2u);
  const std::string whole = sent.front().text + sent.back().text;
  EXPECT_EQ(difference(screen_of(replay), screen_of({{kCols, kRows, whole}})), "");
}

}  // namespace
}  // namespace core_test
