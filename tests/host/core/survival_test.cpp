// The promise that shells outlive the host: sessions that print a counter
// keep every byte, once, by offset, across a Core that leaves without ending
// them and a new Core that adopts them from the keeper.
#include <optional>

#include "core_fixture.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/hosted_meta.hpp"
#include "host/core/inner.hpp"
#include "host/core/launchers/launchers.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/session.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/models/project.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

TEST_F(CoreTest, SessionsSurviveTheirHostAndAreAdoptedWholeByTheNext) {
  constexpr int count = 400;
  auto first = make_core();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto session = first->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    ids.push_back(session->id);
    // Quiet input, then a counter that runs across the change of hosts.
    ASSERT_TRUE(first->write_input(
        session->id, "stty -echo; PS1=''; i=0; while [ $i -lt " + std::to_string(count) +
                         " ]; do echo c$i; i=$((i+1)); sleep 0.01; done\n"));
  }
  for (const auto& id : ids) ASSERT_TRUE(shows(*first, id, "c20\r\n")) << history(*first, id);
  // The first host leaves the way an updating host does.
  first->hand_off_for_update();
  EXPECT_TRUE(link_->exited);
  EXPECT_TRUE(link_->closed_windows);
  std::map<std::string, std::string> before;
  for (const auto& id : ids) before[id] = history(*first, id);
  auto old_client = first->keeper_client();
  ASSERT_TRUE(old_client && old_client->handing_off());
  old_client->disconnect();
  ASSERT_TRUE(eventually(
      [&] { return keeper_log(dir_ / "tmp").find("left (handoff)") != std::string::npos; }));
  first->shutdown();  // ends nothing that was handed off
  ASSERT_TRUE(eventually([&] { return !old_client->alive(); }));

  auto second = make_core();
  ASSERT_TRUE(second->initialize());
  auto listed = second->list_sessions();
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(listed[i].id, ids[i]) << "the tab order is kept";
    EXPECT_EQ(listed[i].project_id, "work");
  }
  EXPECT_EQ(second->resume_pending()->size(), 3u);
  for (const auto& id : ids) {
    // Each number starts a `sleep`: on a loaded machine a start can take
    // far longer than its 10 ms, so the counter's end is waited for generously.
    ASSERT_TRUE(shows(*second, id, "c" + std::to_string(count - 1) + "\r\n", 180s))
        << history(*second, id);
    const std::string text = history(*second, id);
    const auto start = text.find("c0\r\n");
    ASSERT_NE(start, std::string::npos);
    // Nothing lost, nothing doubled.
    EXPECT_EQ(text.substr(start, counter_text(0, count).size()), counter_text(0, count));
    // The new host's offsets are the old host's: what the first host had is
    // where the second has it.
    EXPECT_EQ(text.substr(0, before[id].size()), before[id]);
  }
  second->note_session_resumed(ids[0]);
  EXPECT_EQ(second->resume_pending()->size(), 2u);
}

// A host that hands off and shuts down at once, as a stopped service does
// just before its process ends, has closed the keeper link when the
// shutdown returns, and what was typed last has reached the shell.
TEST_F(CoreTest, AShutdownAfterAHandOffDeliversTheLastInput) {
  auto first = make_core();
  auto session = first->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  auto client = first->keeper_client();
  ASSERT_TRUE(first->write_input(session->id, "echo typed-$((6*7))\n"));
  first->hand_off_for_update();
  first->shutdown();
  EXPECT_FALSE(client->alive()) << "the link was carried out and closed";
  ASSERT_TRUE(eventually(
      [&] { return keeper_log(dir_ / "tmp").find("left (handoff)") != std::string::npos; }));

  auto second = make_core();
  ASSERT_TRUE(second->initialize());
  ASSERT_EQ(second->list_sessions().size(), 1u);
  EXPECT_TRUE(shows(*second, session->id, "typed-42")) << history(*second, session->id);
}

// A session whose meta is not this host's is ended, not shown.
TEST_F(CoreTest, AKeeperSessionWithoutReadableMetaIsEnded) {
  auto first = make_core();
  auto session = first->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  auto client = first->keeper_client();
  client->set_meta(session->id, "not a meta");
  first->set_exiting();  // no meta sync puts it right again
  client->mark_handed_off();
  client->send(keeper_protocol::Control(keeper_protocol::control::HandoffReady{}));
  client->disconnect();
  ASSERT_TRUE(eventually(
      [&] { return keeper_log(dir_ / "tmp").find("left (handoff)") != std::string::npos; }));
  auto second = make_core();
  ASSERT_TRUE(second->initialize());
  EXPECT_TRUE(second->list_sessions().empty());
  EXPECT_TRUE(eventually(
      [&] { return second->keeper_client() && second->keeper_client()->route_count() == 0; }));
}

// Adopted sessions come back in their tab order, those without a position
// after the others by their creation time; the selected one is remembered.
TEST_F(CoreTest, AdoptedSessionsKeepTheirTabOrder) {
  auto first = make_core();
  std::vector<models::TerminalSession> records;
  for (int i = 0; i < 4; ++i) {
    auto session = first->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    records.push_back(*session);
  }
  first->set_exiting();  // the meta sync leaves the metas below alone
  auto client = first->keeper_client();
  const std::vector<std::optional<std::uint32_t>> places = {2, std::nullopt, 0, std::nullopt};
  records[1].created_at = "2026-01-02T00:00:00+00:00";
  records[3].created_at = "2026-01-01T00:00:00+00:00";
  for (std::size_t i = 0; i < records.size(); ++i) {
    core::HostedMeta meta;
    meta.session = records[i];
    meta.project = *first->projects().project("work");
    meta.tab_index = places[i];
    meta.selected = i == 0;
    meta.look_here = i == 2;
    client->set_meta(records[i].id, meta.encode());
  }
  client->mark_handed_off();
  client->send(keeper_protocol::Control(keeper_protocol::control::HandoffReady{}));
  client->disconnect();
  ASSERT_TRUE(eventually(
      [&] { return keeper_log(dir_ / "tmp").find("left (handoff)") != std::string::npos; }));
  auto second = make_core();
  ASSERT_TRUE(second->initialize());
  std::vector<std::string> order;
  for (const auto& session : second->list_sessions()) order.push_back(session.id);
  EXPECT_EQ(order,
            (std::vector<std::string>{records[2].id, records[0].id, records[3].id, records[1].id}));
  core::TestSeam::with_inner(*second, [&](core::Inner& inner) {
    EXPECT_EQ(inner.selected_sessions["work"], records[0].id);
    EXPECT_TRUE(inner.sessions->at(records[2].id).attention);
    EXPECT_FALSE(inner.sessions->at(records[0].id).attention);
  });
  EXPECT_EQ(second->projects().pinned_project(), "work") << "no desktop: the project waits pinned";
}

// A launcher's session keeps its state across hosts: one still waiting for
// its command becomes a plain tab when the command ends, and one that
// follows the shell its command opened ends with that shell's status, as
// under the host that opened them.
TEST_F(CoreTest, LauncherSessionsKeepTheirStateAcrossHosts) {
  using Kind = core::LaunchState::Kind;
  auto first = make_core();
  // A session missing is told with the ones present, not thrown through the
  // state's lock (which would leave it poisoned for the rest of the case).
  auto state = [](core::Core& core, const std::string& id) -> std::optional<Kind> {
    return core::TestSeam::with_inner(core, [&](core::Inner& inner) -> std::optional<Kind> {
      auto found = inner.sessions->find(id);
      if (found != inner.sessions->end()) return found->second.launch.kind;
      std::string present;
      for (const auto& [other, session] : *inner.sessions) present += " " + other;
      ADD_FAILURE() << "no session " << id << "; present:" << present;
      return std::nullopt;
    });
  };
  auto launch = [&](const std::string& command) {
    auto launcher = first->launchers().save_launcher(
        models::LauncherDraft{std::nullopt, "run it", command, "sh"});
    EXPECT_TRUE(launcher) << launcher.error();
    auto session = first->create_session("work", *launcher, std::nullopt);
    EXPECT_TRUE(session) << session.error();
    return session->id;
  };
  const std::string waiting = launch("read answer; echo got-$answer");
  const std::string adopted = launch("sh -i");
  ASSERT_TRUE(eventually([&] {
    first->sweep_session_activity();
    return state(*first, adopted) == Kind::adopted;
  }));
  ASSERT_EQ(state(*first, waiting), Kind::waiting);
  first->hand_off_for_update();
  auto old_client = first->keeper_client();
  old_client->disconnect();
  ASSERT_TRUE(eventually(
      [&] { return keeper_log(dir_ / "tmp").find("left (handoff)") != std::string::npos; }));
  first->shutdown();

  auto second = make_core();
  ASSERT_TRUE(second->initialize());
  EXPECT_EQ(state(*second, waiting), Kind::waiting);
  EXPECT_EQ(state(*second, adopted), Kind::adopted);
  ASSERT_TRUE(second->write_input(waiting, "yes\n"));
  ASSERT_TRUE(shows(*second, waiting, "got-yes")) << history(*second, waiting);
  EXPECT_TRUE(eventually([&] { return state(*second, waiting) == Kind::plain; }));
  EXPECT_EQ(history(*second, waiting).find("6973"), std::string::npos) << "the marker is not shown";
  ASSERT_TRUE(second->write_input(adopted, "exit 5\n"));
  ASSERT_TRUE(shows(*second, adopted, "Terminal exited with status 5"))
      << history(*second, adopted);
}

}  // namespace
}  // namespace core_test
