// The input path: what reaches a program's input from its viewers and from
// the host, and what is dropped on the way.
#include "host/core/input_path.hpp"

#include <gtest/gtest.h>

#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "stream_test_core.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using InputPathTest = StreamCoreTest;
using core::TerminalController;

// The tests bind and subscribe this same id when a window has to be showing the session;
// terminal-b is never subscribed and serves only as a second source of input.
const auto window_a = TerminalController::desktop("terminal-a");
const auto window_b = TerminalController::desktop("terminal-b");

TEST_F(InputPathTest, RepliesReachTheProgramOnlyWhenItAsked) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  // A window shows the session, so its terminal answers, not the host.
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.windows.bind("terminal-a", "work");
    inner.windows.subscribe("terminal-a", "s");
  });
  struct Step {
    const char* output;  // the program's output before the reply, if any
    int wait_ms;
    const char* reply;
    bool written;
  };
  // The rows share one session, so their order matters: each starts from the questions the earlier
  // ones left open. The second row's question is used up by its reply, which is why the same reply
  // is refused in the third.
  const Step steps[] = {
      {nullptr, 0, "\x1b[12;40R", false},       // nobody asked
      {"\x1b[6n", 0, "\x1b[12;40R", true},      // asked
      {nullptr, 0, "\x1b[12;40R", false},       // a second viewer's copy
      {"\x1b[6n", 3000, "\x1b[12;40R", false},  // asked too long ago
      {"\x1b[c", 0, "\x1b[?62;22c", true},      //
      {"\x1b]11;?\x07", 0, "\x1b]11;rgb:0/0/0\x07", true},
      {nullptr, 0, "\x1b]11;rgb:0/0/0\x07", false},
      {nullptr, 0, "\x1b[?997;1n", false},       // scheme reports are not wanted
      {"\x1b[?2031h", 0, "\x1b[?997;1n", true},  // until the program asks for them
      {nullptr, 0, "\x1b[?1u", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.reply);
    if (step.output) core->on_terminal_data("s", step.output);
    clock_->advance(std::chrono::milliseconds(step.wait_ms));
    // Reading takes the blocks out, so whatever the output itself caused to be written cannot be
    // mistaken for the reply checked below.
    written(input);
    core->viewers().write_session_input("s", step.reply, window_a, std::nullopt);
    const auto got = written(input);
    EXPECT_EQ(got,
              step.written ? std::vector<std::string>{step.reply} : std::vector<std::string>{});
  }
}

// A terminal that answers a replay's questions sends the answers in one
// write: each is judged alone, so stale ones never reach the shell as typing.
TEST_F(InputPathTest, RepliesSentTogetherAreJudgedEachOnItsOwn) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.windows.bind("terminal-a", "work");
    inner.windows.subscribe("terminal-a", "s");
  });
  // Two cursor positions, a device attributes reply and a colour reply in one write; no question
  // is open, so all four are dropped.
  core->viewers().write_session_input("s", "\x1b[5;1R\x1b[5;1R\x1b[>84;0;0c\x1b]11;rgb:0/0/0\x1b\\",
                                      window_a, std::nullopt);
  EXPECT_TRUE(written(input).empty());
  core->on_terminal_data("s", "\x1b[6n");
  written(input);
  // One cursor question is open: the attributes reply in front is dropped, and the position behind
  // it still gets through.
  core->viewers().write_session_input("s", "\x1b[>84;0;0c\x1b[7;9R", window_a, std::nullopt);
  EXPECT_EQ(written(input), std::vector<std::string>{"\x1b[7;9R"});
  // Keys pressed together still arrive, in order.
  core->viewers().write_session_input("s", "\x1b[A\x1bOB", window_a, std::nullopt);
  EXPECT_EQ(written(input), (std::vector<std::string>{"\x1b[A", "\x1bOB"}));
}

// The input is split only when it consists entirely of complete sequences; otherwise it comes back
// whole as a single piece. An arrow key followed by a letter therefore stays together, and empty
// input gives one empty piece, not an empty list.
TEST(InputText, OnlyWholeRunsOfSequencesAreSplit) {
  using Pieces = std::vector<std::string_view>;
  const std::pair<std::string_view, Pieces> cases[] = {
      {"\x1b[1;2R\x1b[>0c", {"\x1b[1;2R", "\x1b[>0c"}},
      {"\x1b]11;rgb:1/2/3\x07\x1bP>|term 1\x1b\\\x1bx",
       {"\x1b]11;rgb:1/2/3\x07", "\x1bP>|term 1\x1b\\", "\x1bx"}},
      {"\x1b[A", {"\x1b[A"}},                        // one sequence
      {"ls\r", {"ls\r"}},                            // typing
      {"\x1b[Aa", {"\x1b[Aa"}},                      // a sequence and a key
      {"\x1b[1;2R\x1b[", {"\x1b[1;2R\x1b["}},        // one unfinished
      {"\x1b]11;rgb\x1b[A", {"\x1b]11;rgb\x1b[A"}},  // a string left open
      {"", {""}},
  };
  for (const auto& [bytes, pieces] : cases) {
    EXPECT_EQ(core::split_sequences(bytes), pieces) << core::escape_for_log(bytes, 64);
  }
}

TEST_F(InputPathTest, MouseReportsReachOnlyAProgramThatTookTheScreen) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  // The same kind of report in three encodings. The last carries raw bytes offset by 32: a space
  // is button 0, and each exclamation mark (33) is column or row 1.
  for (const char* report : {"\x1b[<0;10;5M", "\x1b[0;10;5M", "\x1b[M !!"}) {
    core->viewers().write_session_input("s", report, window_a, std::nullopt);
    EXPECT_TRUE(written(input).empty()) << report;
  }
  // Switches to the alternate screen and turns mouse reporting on, both in one piece of output.
  core->on_terminal_data("s", "\x1b[?1049h\x1b[?1000h");
  core->viewers().write_session_input("s", "\x1b[<0;10;5M", window_a, std::nullopt);
  EXPECT_EQ(written(input), std::vector<std::string>{"\x1b[<0;10;5M"});
}

TEST_F(InputPathTest, FocusOfSeveralViewersFoldsIntoOne) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  core->on_terminal_data("s", "\x1b[?1004h");
  auto focus = [&](const TerminalController& who, bool in) {
    core->viewers().write_session_input("s", in ? "\x1b[I" : "\x1b[O", who, std::nullopt);
    return written(input);
  };
  using Blocks = std::vector<std::string>;
  // The program is told only when the combined state changes: the first viewer in gives a focus, a
  // second one out changes nothing while the first is in, the last one out gives a blur, and a
  // repeated blur is dropped.
  EXPECT_EQ(focus(window_a, true), Blocks{"\x1b[I"});
  EXPECT_EQ(focus(window_b, false), Blocks{});
  EXPECT_EQ(focus(window_a, false), Blocks{"\x1b[O"});
  EXPECT_EQ(focus(window_b, false), Blocks{});
  // Reporting switched on anew: the state is told again.
  core->on_terminal_data("s", "\x1b[?1004l\x1b[?1004h");
  // The same call gave nothing just above; it is written now because switching reporting off and
  // on forgets what the program was last told.
  EXPECT_EQ(focus(window_b, false), Blocks{"\x1b[O"});
}

TEST_F(InputPathTest, TypingWithAPaneSizeClaimsTheSessionsSize) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  auto size = [&] {
    return core::TestSeam::with_inner(*core, [](core::Inner& inner) {
      const auto& s = inner.sessions->at("s");
      return std::make_pair(s.cols, s.rows);
    });
  };
  // Sizes are brought into range before they are used: 5000 columns become 1600, and 0 rows become
  // 1.
  core->viewers().write_session_input("s", "a", window_a, core::GridSize{5000, 0});
  EXPECT_EQ(size(), std::make_pair(std::uint16_t{1600}, std::uint16_t{1}));
  // The latest viewer to type with a size takes it over, even from one that claimed it earlier.
  core->viewers().write_session_input("s", "b", window_b, core::GridSize{100, 40});
  EXPECT_EQ(size(), std::make_pair(std::uint16_t{100}, std::uint16_t{40}));
  // Another viewer's size without a claim changes nothing.
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    // The last argument is the claim. Without it window_a is refused, since window_b's typing
    // holds the size by now.
    EXPECT_FALSE(inner.sessions->at("s").apply_controller_size(window_a, 90, 20, false));
  });
  EXPECT_EQ(written(input), (std::vector<std::string>{"a", "b"}));
}

TEST_F(InputPathTest, InputIsDroppedWhenTheProgramDoesNotReadOrHasEnded) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  // Nothing takes blocks out during the loop, so the queue fills up and the last five writes are
  // dropped instead of waiting for room.
  for (std::size_t i = 0; i < core::writer_capacity + 5; ++i) {
    core->viewers().write_session_input("s", "x", window_a, std::nullopt);
  }
  EXPECT_EQ(written(input).size(), core::writer_capacity);
  // The queue was emptied by the check above, so a full queue cannot explain why the next write is
  // dropped; the status does.
  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { inner.sessions->at("s").session.status = "exited"; });
  core->viewers().write_session_input("s", "x", window_a, std::nullopt);
  EXPECT_TRUE(written(input).empty());
}

TEST_F(InputPathTest, ReplayedQueriesAreNeverAnswered) {
  auto core = stream_core();
  auto input = add_session(*core, "s");
  core::TestSeam::with_inner(*core,
                             [](core::Inner& inner) { inner.sessions->at("s").begin_replay(); });
  // The replayed output holds a device query, a bell and a notice, so the checks below cover the
  // answer, the attention mark and what is sent to terminal-a.
  core->on_terminal_data("s", "\x1b[c\x07\x1b]9;old notice\x07");
  core::TestSeam::with_inner(*core,
                             [](core::Inner& inner) { inner.sessions->at("s").end_replay(false); });
  EXPECT_TRUE(written(input).empty());
  // The replay's queries were never asked of anyone listening now.
  core->viewers().write_session_input("s", "\x1b[?62;22c", window_a, std::nullopt);
  EXPECT_TRUE(written(input).empty());
  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { EXPECT_FALSE(inner.sessions->at("s").attention); });
  EXPECT_TRUE(viewers_.of("terminal-a").empty());
  // Live queries are answered again.
  core->on_terminal_data("s", "\x1b[c");
  // No window is subscribed to the session here, so the host itself answers, and its reply shows
  // that the end of the replay lifted the silence.
  EXPECT_EQ(written(input), std::vector<std::string>{"\x1b[?1;2c"});
}

TEST(InputText, TypedTextAndLogEscapes) {
  EXPECT_TRUE(core::is_typed_text("a"));
  EXPECT_TRUE(core::is_typed_text("\r"));
  EXPECT_TRUE(core::is_typed_text("\xc3\xa9"));
  EXPECT_FALSE(core::is_typed_text(""));
  EXPECT_FALSE(core::is_typed_text("\x1b[A"));
  EXPECT_FALSE(core::is_typed_text("\x03"));
  // U+0085 is a control character although both its bytes are above the ASCII range, so the test
  // goes by the decoded character, as it does for the accented letter accepted above.
  EXPECT_FALSE(core::is_typed_text("\xc2\x85"));
  // Characters outside ASCII are escaped by code point, not byte by byte: the bytes c3 a9 become
  // one e9.
  EXPECT_EQ(core::escape_for_log("a\tb\r\n\x1b\xc3\xa9", 48), "a\\tb\\r\\n\\u{1b}\\u{e9}");
  // Text over the limit is cut there and an ellipsis added on top: a limit of 3 keeps abc and then
  // appends the mark.
  EXPECT_EQ(core::escape_for_log("abcdef", 3), "abc\u2026");
}

}  // namespace
}  // namespace core_test
