// Tabs through Core: opened in a project or at a folder, renamed, reordered
// and closed, and asked what runs in them.
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/hosted_meta.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/session.hpp"
#include "shared/models/project.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

std::vector<std::string> ids_of(const std::vector<models::TerminalSession>& sessions) {
  std::vector<std::string> ids;
  for (const auto& session : sessions) ids.push_back(session.id);
  return ids;
}

TEST_F(CoreTest, TabTitlesAreCheckedAndTrimmed) {
  auto core = make_core(false);
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  const std::string too_long = "Tab name must be 100 characters or fewer.";
  struct Case {
    std::string title;
    std::string stored_or_error;
    bool ok;
  } cases[] = {
      {"  build \t", "build", true},
      {"build", "build", true},  // the same title again still succeeds
      {std::string(100, 'a'), std::string(100, 'a'), true},
      {std::string(99, 'a') + "\xC3\xA9", std::string(99, 'a') + "\xC3\xA9", true},
      {std::string(101, 'a'), too_long, false},
      {"a\tb", too_long, false},
      {"a\xC2\x85"
       "b",
       too_long, false},  // U+0085 inside
      {" \n ", "Tab name cannot be empty.", false},
  };
  for (const auto& c : cases) {
    link_->clear();
    auto renamed = core->rename_session(session->id, c.title);
    ASSERT_EQ(renamed.ok(), c.ok) << c.title;
    if (c.ok) {
      EXPECT_EQ(renamed->title, c.stored_or_error);
      EXPECT_TRUE(renamed->title_renamed);
    } else {
      EXPECT_EQ(renamed.error(), c.stored_or_error);
    }
  }
  auto gone = core->rename_session("nope", "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Terminal not found.");
}

TEST_F(CoreTest, ReorderingTabsMovesOnlyTheProjectsOwn) {
  auto core = make_core(false);
  fs::create_directories(dir_ / "other");
  std::vector<std::string> own, other;
  for (int i = 0; i < 5; ++i) {
    auto session =
        i % 2 ? core->open_terminal_at_path((dir_ / "other").string(), std::nullopt, std::nullopt)
              : core->create_session("work", std::nullopt, std::nullopt);
    ASSERT_TRUE(session) << session.error();
    (i % 2 ? other : own).push_back(session->id);
  }
  const auto before = ids_of(core->list_sessions());  // own0 other0 own1 other1 own2
  const std::string refused = "Tab order does not match the project's sessions.";
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {own[0], own[1]},                    // one missing
           {own[0], own[1], own[2], other[0]},  // one extra
           {own[0], own[0], own[1]},            // one twice
       }) {
    auto reordered = core->reorder_project_sessions("work", wrong);
    ASSERT_FALSE(reordered);
    EXPECT_EQ(reordered.error(), refused);
    EXPECT_EQ(ids_of(core->list_sessions()), before);
  }
  ASSERT_TRUE(core->reorder_project_sessions("work", {own[2], own[0], own[1]}));
  EXPECT_EQ(ids_of(core->list_sessions()),
            (std::vector<std::string>{own[2], other[0], own[0], other[1], own[1]}));
}

TEST_F(CoreTest, TabsOpenInTheirProjectOrAtAFolder) {
  auto core = make_core(false);
  auto unknown = core->create_session("nope", std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Project not found.");

  // "~" is the home folder, which no project covers: a temporary one.
  fs::create_directories(dir_ / "home/src");
  auto home = core->open_terminal_at_path("~/src", std::nullopt, core::GridSize{90, 20});
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->cwd, fs::canonical(dir_ / "home/src").string());
  auto temporary = core->projects().project(home->project_id);
  ASSERT_TRUE(temporary);
  EXPECT_FALSE(temporary->persistent);
  EXPECT_TRUE(home->project_id.starts_with("temporary-"));
  // A folder inside the work project opens in it.
  fs::create_directories(work() / "deep");
  auto inside = core->open_terminal_at_path((work() / "deep").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->project_id, "work");

  // A project whose folder is gone opens nothing, unless a tab still runs
  // in it.
  fs::rename(work(), dir_ / "moved");
  auto project = core->projects().project("work");
  ASSERT_TRUE(project && project->path_missing);
  EXPECT_TRUE(core->guard_missing_folder(*project));
  EXPECT_TRUE(core->close_session(inside->id));
  link_->clear();
  auto missing = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "This project's folder no longer exists. Create it again to open a terminal.");
}

TEST_F(CoreTest, ClosingATabTwiceClosesItOnce) {
  auto core = make_core();
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(core->session_cwd(session->id), work().string());
  ASSERT_TRUE(core->write_input(session->id, "sleep 30 & cat\n"));
  EXPECT_TRUE(eventually([&] {
    auto programs = core->session_running_programs(session->id);
    std::sort(programs.begin(), programs.end());
    return programs == std::vector<std::string>{"cat", "sleep"};
  }));
  link_->clear();
  EXPECT_TRUE(core->close_session(session->id));
  EXPECT_FALSE(core->close_session(session->id));
  EXPECT_FALSE(core->session_cwd(session->id));
  EXPECT_TRUE(core->session_running_programs(session->id).empty());

  // An exited tab runs nothing.
  auto ended = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(core->write_input(ended->id, "exit 4\n"));
  ASSERT_TRUE(shows(*core, ended->id, "Terminal exited with status 4"));
  EXPECT_TRUE(core->session_running_programs(ended->id).empty());
}

// Each touch gives the tab the next number; the state is worth showing when
// the tab had none or another tab of its project was touched after it.
TEST(InteractionStamps, OrderTheTabsOfEachProjectByUse) {
  test_pty::TempDir dir;
  core::Inner inner(store::DesktopStore(dir.path() / "state.json", store::StoredState::fresh()));
  for (const auto& [id, project] :
       std::vector<std::pair<std::string, std::string>>{{"a", "p"}, {"b", "p"}, {"c", "q"}}) {
    models::TerminalSession record;
    record.id = id;
    record.project_id = project;
    inner.sessions->emplace(
        id, core::ManagedSession(record, nullptr, {}, nullptr, 80, 24, std::nullopt));
  }
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const std::vector<std::pair<std::string, bool>> touches = {
      {"a", true}, {"a", false}, {"b", true}, {"a", true}, {"c", true}, {"a", false}, {"x", false}};
  for (const auto& [id, due] : touches) {
    EXPECT_EQ(core::inner_state::touch_session_interaction(inner, id, now), due) << id;
  }
  EXPECT_EQ(inner.sessions->at("a").interaction, 6u);
  EXPECT_EQ(inner.sessions->at("b").interaction, 3u);
  EXPECT_EQ(inner.sessions->at("a").session.interacted_at, "2023-11-14T22:13:20+00:00");
}

// A session whose meta would pass the keeper's limit (a project name grown
// huge) is left out of the metas the keeper is sent, so the keeper keeps
// the last good one: an empty meta would have the next host end the
// session as not its own.
TEST_F(CoreTest, AMetaOverTheLimitIsNotSentEmpty) {
  auto core = make_core(false);
  auto small = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(small) << small.error();
  auto metas = core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { return core::hosted::hosted_metas(inner); });
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_FALSE(metas[0].second.empty());
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    for (auto& project : inner.store.state().projects) {
      if (project.id == "work") project.name = std::string(core::hosted_meta_limit, 'n');
    }
  });
  metas = core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { return core::hosted::hosted_metas(inner); });
  EXPECT_TRUE(metas.empty()) << "no empty meta for " << metas[0].first;
}

}  // namespace
}  // namespace core_test
