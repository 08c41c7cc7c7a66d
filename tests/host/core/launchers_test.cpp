// Launchers: saved and deleted through Core, and a launcher's session
// following its command: back at the base shell the tab is an ordinary one;
// an interactive shell the command opened becomes the tab, which ends with
// it and with its status.
#include "host/core/launchers/launchers.hpp"

#include "core_fixture.hpp"
#include "host/core/inner.hpp"
#include "host/core/launchers/launch_hooks.hpp"
#include "host/core/session.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using core::LaunchState;

// Counts kills in an int that belongs to the test, because the session takes ownership of the
// killer and the count has to be readable from outside. The int must outlive the killer.
class CountingKiller final : public core::Killer {
 public:
  explicit CountingKiller(int& kills) : kills_(kills) {}
  void kill() override { ++kills_; }

 private:
  int& kills_;
};

// Each row sets a session's launch state, passes one piece of output through strip_launch_marker,
// and checks the text that is left together with the side effects on the state, the recorded
// status and the kill count.
TEST(LaunchMarker, EachLaunchStateTreatsTheMarkerItsWay) {
  // The 7 is the status the marker carries: the adopted row records it, while the waiting row
  // discards it and turns plain.
  const std::string marker = "\x1b]6973;launched;7\x07";
  struct Case {
    LaunchState::Kind state;
    // The status recorded before the text arrives. The last row starts with 7, so its "$ more" is
    // swallowed whole and the killer is not called a second time.
    std::optional<std::uint32_t> recorded;
    std::string text;
    std::string shown;
    LaunchState::Kind after;
    std::optional<std::uint32_t> status;
    int kills;
  } cases[] = {
      {LaunchState::Kind::plain, std::nullopt, "a" + marker + "b", "a" + marker + "b",
       LaunchState::Kind::plain, std::nullopt, 0},
      {LaunchState::Kind::waiting, std::nullopt, "ran\r\n" + marker + "$ ", "ran\r\n$ ",
       LaunchState::Kind::plain, std::nullopt, 0},
      {LaunchState::Kind::waiting, std::nullopt, "no marker yet", "no marker yet",
       LaunchState::Kind::waiting, std::nullopt, 0},
      {LaunchState::Kind::adopted, std::nullopt, "bye\r\n" + marker + "$ ", "bye\r\n",
       LaunchState::Kind::adopted, 7, 1},
      {LaunchState::Kind::adopted, 7, "$ more", "", LaunchState::Kind::adopted, 7, 0},
  };
  for (const auto& c : cases) {
    // Declared before the session so that it is destroyed after it; the killer inside the session
    // holds a reference to it.
    int kills = 0;
    core::ManagedSession session({}, nullptr, {}, std::make_unique<CountingKiller>(kills), 80, 24,
                                 std::nullopt);
    session.launch.kind = c.state;
    session.launched_status = c.recorded;
    EXPECT_EQ(core::launchers::strip_launch_marker(session, c.text), c.shown) << c.text;
    EXPECT_EQ(session.launch.kind, c.after) << c.text;
    EXPECT_EQ(session.launched_status, c.status) << c.text;
    EXPECT_EQ(kills, c.kills) << c.text;
  }
}

class Launchers : public CoreTest {
 protected:
  std::string launch(const std::string& command) {
    auto id = core_->launchers().save_launcher(
        models::LauncherDraft{std::nullopt, "run it", command, "sh"});
    EXPECT_TRUE(id) << id.error();
    auto session = core_->create_session("work", *id, std::nullopt);
    EXPECT_TRUE(session) << session.error();
    return session->id;
  }
  // The lookup uses at(), which throws for an unknown id, so ask only while the session still
  // exists.
  LaunchState state(const std::string& id) {
    return core::TestSeam::with_inner(
        *core_, [&](core::Inner& inner) { return inner.sessions->at(id).launch; });
  }
  void SetUp() override {
    CoreTest::SetUp();
    core_ = make_core(false);
  }
  std::shared_ptr<core::Core> core_;
};

TEST_F(Launchers, SavedCheckedAndDeleted) {
  auto refused =
      core_->launchers().save_launcher(models::LauncherDraft{std::nullopt, " ", "ls", "sh"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Give the launcher a name.");
  auto unknown =
      core_->launchers().save_launcher(models::LauncherDraft{"launcher-x", "a", "ls", "sh"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "That launcher no longer exists.");
  auto id = core_->launchers().save_launcher(
      models::LauncherDraft{std::nullopt, " list ", " ls -l ", "sh"});
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(id->starts_with("launcher-"));
  auto session = core_->create_session("work", *id, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  // The draft's name was " list ", so this also shows that the spaces around a name are dropped.
  EXPECT_EQ(session->title, "list");
  ASSERT_TRUE(core_->launchers().delete_launcher(*id));
  EXPECT_EQ(core_->list_sessions().size(), 1u) << "its running session stays";
}

TEST_F(Launchers, ACommandThatEndsLeavesAnOrdinaryTab) {
  // The arithmetic keeps the wait honest: an echoed command line contains "ran-$((1+2))", and only
  // its execution prints "ran-3".
  const std::string id = launch("sh -c 'echo ran-$((1+2)); exit 3'");
  // Waiting for the command, unless a quick command has already ended.
  const auto first = state(id).kind;
  EXPECT_TRUE(first == LaunchState::Kind::waiting || first == LaunchState::Kind::plain);
  ASSERT_TRUE(shows(*core_, id, "ran-3"));
  EXPECT_TRUE(eventually([&] { return state(id).kind == LaunchState::Kind::plain; }));
  // The command's exit status 3 must not end the tab: the base shell still answers input, and the
  // session is still "running".
  ASSERT_TRUE(core_->write_input(id, "echo still-$((2+2))\n"));
  ASSERT_TRUE(shows(*core_, id, "still-4"));
  EXPECT_EQ(history(*core_, id).find("6973"), std::string::npos) << "the marker is not shown";
  EXPECT_EQ(core_->list_sessions()[0].status, "running");
}

TEST_F(Launchers, AnInteractiveShellItOpensBecomesTheTab) {
  // A status other than 0 leaves the tab open with a note about the exit; 0 makes the tab
  // disappear from the list.
  for (const int status : {5, 0}) {
    SCOPED_TRACE(status);
    const std::string id = launch("sh -i");
    EXPECT_TRUE(eventually([&] {
      // Each poll runs a sweep itself, so the wait does not depend on when a background sweep
      // happens to come.
      core_->sweep_session_activity();
      return state(id).kind == LaunchState::Kind::adopted;
    }));
    ASSERT_TRUE(
        core_->write_input(id, "echo inner-$((1+1)); exit " + std::to_string(status) + "\n"));
    if (status != 0) {
      ASSERT_TRUE(shows(*core_, id, "Terminal exited with status 5")) << history(*core_, id);
      const std::string text = history(*core_, id);
      EXPECT_EQ(text.find("6973"), std::string::npos) << text;
      // Nothing of the base shell after the marker.
      const auto note = text.find("\r\n\x1b[31mTerminal exited");
      EXPECT_EQ(text.substr(text.rfind("inner-2")).find("$"), std::string::npos) << text;
      EXPECT_NE(note, std::string::npos);
      // The round with status 0 waits for an empty session list, so this round's tab must be
      // closed first.
      core_->close_session(id);
    } else {
      EXPECT_TRUE(eventually([&] { return core_->list_sessions().empty(); }))
          << history(*core_, id);
    }
  }
}

}  // namespace
}  // namespace core_test
