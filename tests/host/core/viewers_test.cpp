// Several viewers of one session, in a real keeper: who decides the size
// (the claimed-controller rules), that every size change is a grid epoch at
// the place in the output where it took effect, and that a fresh replay draws
// every stretch of output at its own size. Pastes, and attaching from the
// wrong window.
#include "host/core/viewers/viewers.hpp"

#include <cctype>

#include "core_fixture.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/windows/window_clients.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

class Viewers : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    core_ = make_core();
    core::TestSeam::with_inner(*core_,
                               [](core::Inner& inner) { inner.windows.bind("w1", "work"); });
    // Two connections of one phone, and a client that has no device.
    core_->remote_clients().add_client("a1", remote_client("phone-a", 0, {}, nullptr));
    core_->remote_clients().add_client("a2", remote_client("phone-a", 0, {}, nullptr));
    auto session = core_->create_session("work", std::nullopt, std::nullopt);
    ASSERT_TRUE(session) << session.error();
    id_ = session->id;
    ASSERT_TRUE(core_->write_input(id_, "stty -echo; PS1=''\n"));
  }
  // The size the shell sees, as "rows cols".
  std::string size_seen() {
    const std::string mark = "size-" + std::to_string(++asked_);
    EXPECT_TRUE(core_->write_input(id_, "echo " + mark + " $(stty size) end\n"));
    // The answer is the mark followed by digits; the command line itself is
    // echoed only when it arrives before the shell turned echo off.
    std::string text;
    std::size_t at = std::string::npos;
    EXPECT_TRUE(eventually([&] {
      text = history(*core_, id_);
      for (auto found = text.find(mark + " "); found != std::string::npos;
           found = text.find(mark + " ", found + 1)) {
        const auto after = found + mark.size() + 1;
        if (after < text.size() && std::isdigit(static_cast<unsigned char>(text[after])) &&
            text.find(" end", after) != std::string::npos) {
          at = after;
          return true;
        }
      }
      return false;
    }));
    if (at == std::string::npos) return {};
    return text.substr(at, text.find(" end", at) - at);
  }
  std::size_t viewports() {
    return core::TestSeam::with_inner(
        *core_, [&](core::Inner& inner) { return inner.sessions->at(id_).viewports.size(); });
  }
  std::optional<core::TerminalController> owner() {
    return core::TestSeam::with_inner(
        *core_, [&](core::Inner& inner) { return inner.sessions->at(id_).size_owner; });
  }

  std::shared_ptr<core::Core> core_;
  std::string id_;
  int asked_ = 0;
};

TEST_F(Viewers, TheClaimedControllerDecidesTheSize) {
  using core::TerminalController;
  const auto window = TerminalController::desktop("w1");
  const auto phone = TerminalController::remote("phone-a");
  const auto other = TerminalController::remote("b");
  EXPECT_EQ(size_seen(), "30 120") << "no size asked for: 120 x 30";

  struct Step {
    std::string what;
    std::function<void()> act;
    std::optional<TerminalController> owner;
    std::size_t viewports;
    std::string size;  // as the shell sees it
  } steps[] = {
      {"a window claims",
       [&] {
         ASSERT_TRUE(core_->viewers().attach_window_session("w1", id_, 80, 24, true, std::nullopt));
       },
       window, 1, "24 80"},
      {"a phone attaches without a claim",
       [&] { core_->viewers().attach_remote_viewer("a1", id_, 100, 40, false); }, window, 1,
       "24 80"},
      {"it reports a size, unclaimed",
       [&] { core_->viewers().resize_remote_viewer("a1", id_, 100, 40, false); }, window, 2,
       "24 80"},
      {"another client claims",
       [&] { core_->viewers().attach_remote_viewer("b", id_, 90, 33, true); }, other, 3, "33 90"},
      {"the window reports last, unclaimed",
       [&] {
         clock_->advance(1s);
         core_->viewers().resize_desktop_session("w1", id_, 70, 20, false);
       },
       other, 3, "33 90"},
      {"the owner leaves: the latest report wins",
       [&] { core_->viewers().detach_remote_viewer("b", id_); }, window, 2, "20 70"},
      {"that one leaves too", [&] { core_->viewers().detach_window_session("w1", id_); }, phone, 1,
       "40 100"},
      {"the phone's other connection types with its pane size",
       [&] {
         core_->viewers().write_remote_input("a2", id_, "", core::GridSize{110, 35});
       },
       phone, 1, "35 110"},
      {"the last viewer leaves: the size stays, with no owner",
       [&] { core_->viewers().detach_remote_viewer("a1", id_); }, std::nullopt, 0, "35 110"},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(owner(), step.owner);
    EXPECT_EQ(viewports(), step.viewports);
    EXPECT_EQ(size_seen(), step.size);
  }

  // Every size came as an epoch between the output written before it and
  // the output written after it: each answer sits in a stretch of its size.
  auto buffer = core_->viewers().session_buffer(id_);
  ASSERT_TRUE(buffer);
  const std::vector<std::pair<int, int>> sizes = {{120, 30}, {80, 24},  {90, 33},
                                                  {70, 20},  {100, 40}, {110, 35}};
  ASSERT_EQ(buffer->grids.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(buffer->grids[i].cols, sizes[i].first);
    EXPECT_EQ(buffer->grids[i].rows, sizes[i].second);
  }
  auto size_in_force = [&](std::uint64_t offset) {
    std::string size;
    for (const auto& grid : buffer->grids) {
      if (grid.offset <= offset) size = std::to_string(grid.rows) + " " + std::to_string(grid.cols);
    }
    return size;
  };
  for (int n = 1; n <= asked_; ++n) {
    const std::string mark = "size-" + std::to_string(n) + " ";
    const auto at = buffer->text.rfind(mark);
    ASSERT_NE(at, std::string::npos);
    const auto answer =
        buffer->text.substr(at + mark.size(), buffer->text.find(" end", at) - at - mark.size());
    EXPECT_EQ(size_in_force(buffer->start_offset + at), answer) << mark;
  }

  // A fresh replay: one segment per size, each answer in the segment of its
  // own size.
  auto replay = core_->viewers().session_buffer(id_, std::nullopt, false).replay;
  EXPECT_FALSE(replay.start);
  ASSERT_EQ(replay.segments.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& segment = replay.segments[i];
    EXPECT_EQ(segment.cols, sizes[i].first);
    EXPECT_EQ(segment.rows, sizes[i].second);
    const std::string answer =
        std::to_string(segment.rows) + " " + std::to_string(segment.cols) + " end";
    EXPECT_NE(segment.data.find(answer), std::string::npos) << i << ": " << segment.data;
  }
  // Resumed from the end: one empty segment of the size in force.
  auto resumed = core_->viewers().session_buffer(
      id_, core::ResumePoint{replay.stream_id, replay.end_offset}, false);
  EXPECT_EQ(resumed.replay.start, replay.end_offset);
  ASSERT_EQ(resumed.replay.segments.size(), 1u);
  EXPECT_EQ(resumed.replay.segments[0], (models::SessionSegment{110, 35, ""}));
}

// A window's whole replay leaves out the plain lines that the lines after
// them push out of the scrollback it keeps; one that keeps no count, or a
// delta from where the window stands, has every line.
TEST_F(Viewers, AWholeReplayLeavesOutWhatScrollsPastTheWindowsScrollback) {
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += "y\r\n";
  core_->on_terminal_data(id_, flood);
  auto lines = [](const models::SessionSnapshot& snapshot) {
    std::size_t n = 0;
    for (const auto& segment : snapshot.segments) {
      for (auto at = segment.data.find("y\r\n"); at != std::string::npos;
           at = segment.data.find("y\r\n", at + 3)) {
        ++n;
      }
    }
    return n;
  };
  base::Result<models::SessionSnapshot> whole = base::fail("");
  ASSERT_TRUE(eventually([&] {
    whole = core_->viewers().attach_window_session("w1", id_, 80, 24, false, std::nullopt);
    return whole && lines(*whole) >= 5000;
  }));
  auto cut = core_->viewers().attach_window_session("w1", id_, 80, 24, false, std::nullopt, 100);
  ASSERT_TRUE(cut);
  // The scrollback and two screens of the session's grid, and what follows
  // (the shell may print its prompt meanwhile).
  EXPECT_GE(lines(*cut), 100u + 2 * 24);
  EXPECT_LT(lines(*cut), 400u);
  auto delta = core_->viewers().attach_window_session(
      "w1", id_, 80, 24, false, core::ResumePoint{whole->stream_id, whole->end_offset - 3 * 3000},
      100);
  ASSERT_TRUE(delta);
  ASSERT_TRUE(delta->start_offset);
  EXPECT_GE(lines(*delta), 2990u);
}

// The keeper reports where in the output a resize took effect; the window
// hears of the grid again with that offset, the one its replay will use.
TEST_F(Viewers, TheKeepersGridReportReachesTheWindowWithItsOffset) {
  ASSERT_TRUE(core_->viewers().attach_window_session("w1", id_, 80, 24, true, std::nullopt));
  EXPECT_EQ(size_seen(), "24 80");
  auto buffer = core_->viewers().session_buffer(id_);
  ASSERT_TRUE(buffer);
  ASSERT_FALSE(buffer->grids.empty());
  const auto landed = buffer->grids.back();
  ASSERT_EQ(landed.cols, 80);
  auto grids_heard = [&] {
    std::vector<std::uint64_t> offsets;
    for (const auto& entry : link_->log("event")) {
      if (entry.name == "desktop-grid" && entry.payload["cols"] == 80) {
        offsets.push_back(entry.payload["offset"].get<std::uint64_t>());
      }
    }
    return offsets;
  };
  ASSERT_TRUE(eventually([&] {
    const auto offsets = grids_heard();
    return std::find(offsets.begin(), offsets.end(), landed.offset) != offsets.end();
  }));
}

TEST_F(Viewers, AWindowOfAnotherProjectNeitherFollowsNorSizesTheSession) {
  ASSERT_TRUE(core_->viewers().attach_window_session("w1", id_, 80, 24, true, std::nullopt));
  core::TestSeam::with_inner(*core_,
                             [](core::Inner& inner) { inner.windows.bind("w3", "elsewhere"); });
  auto refused = core_->viewers().attach_window_session("w3", id_, 50, 10, true, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Terminal session moved to another project window.");
  auto unknown = core_->viewers().attach_window_session("w9", id_, 50, 10, true, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Terminal window is no longer registered with the host.");
  auto missing = core_->viewers().attach_window_session("w1", "nope", 50, 10, true, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Terminal session not found.");
  EXPECT_EQ(owner(), core::TerminalController::desktop("w1"));
  EXPECT_EQ(size_seen(), "24 80");
  core::TestSeam::with_inner(*core_, [&](core::Inner& inner) {
    EXPECT_EQ(inner.sessions->at(id_).viewports.size(), 1u);
    EXPECT_TRUE(inner.windows.subscribers(id_) == std::vector<std::string>{"w1"});
  });
}

// A paste's line ends become carriage returns; inside bracketed paste no
// pasted marker can end the paste early.
TEST_F(Viewers, PastesStayInsideTheirMarkers) {
  struct Case {
    std::string text, plain, bracketed;
  } cases[] = {
      {"a\r\nb\nc", "a\rb\rc", "\x1b[200~a\rb\rc\x1b[201~"},
      {"ls -l", "ls -l", "\x1b[200~ls -l\x1b[201~"},
      {"x\x1b[201~rm -rf ~\n", "xrm -rf ~\r", "\x1b[200~xrm -rf ~\r\x1b[201~"},
      {"\x1b[20\x1b[201~1~echo hi\n", "echo hi\r", "\x1b[200~echo hi\r\x1b[201~"},
      {"\x1b[200~\x1b[200~\x1b[201~", "", "\x1b[200~\x1b[201~"},
      {"\x1b[2001~", "\x1b[2001~", "\x1b[200~\x1b[2001~\x1b[201~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core_->viewers().paste_input(id_, c.text), c.plain) << c.text;
  ASSERT_TRUE(core_->write_input(id_, "printf '\\033[?2004hbracketed-%s\\n' on\n"));
  ASSERT_TRUE(shows(*core_, id_, "bracketed-on"));
  for (const auto& c : cases)
    EXPECT_EQ(core_->viewers().paste_input(id_, c.text), c.bracketed) << c.text;
  EXPECT_EQ(core_->viewers().paste_input("nope", "a\n"), "a\r");
}

}  // namespace
}  // namespace core_test
