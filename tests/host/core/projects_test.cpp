// Projects and the host's switches through Core: names, persistence, order,
// the keep-awake pair, one window for all projects, and what a store that
// cannot write does to a change (kept in memory, shown, its error returned).
#include "host/core/projects/projects.hpp"

#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/awake/keep_awake.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/models/project.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

// Keeps the order in which projects() lists them, so comparing the result checks the order as well
// as which projects are shown.
std::vector<std::string> project_ids(core::Core& core) {
  std::vector<std::string> ids;
  for (const auto& project : core.projects().projects()) ids.push_back(project.id);
  return ids;
}

TEST_F(CoreTest, ProjectNamesAndPersistence) {
  auto core = make_core(false);
  fs::create_directories(dir_ / "side");
  auto tab = core->open_terminal_at_path((dir_ / "side").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(tab) << tab.error();
  // Copied once and used to the end of the test: renaming, creating again for the same folder and
  // the change back to temporary must all keep this id.
  const std::string temporary = tab->project_id;

  const std::string refused = "Project name must be 100 characters or fewer.";
  // Two separate reasons for refusal share one message: "a\tb" is only three characters long but
  // has a tab inside it, and the other name is one character over the limit.
  for (const std::string& name : std::vector<std::string>{"a\tb", std::string(101, 'n')}) {
    auto renamed = core->projects().rename_project(temporary, name);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), refused);
  }
  // A refused rename must not have the side effect of a successful one, which makes the project
  // persistent.
  ASSERT_FALSE(core->projects().project(temporary)->persistent);
  // A blank name is the folder's; renaming makes it persistent, id kept.
  auto renamed = core->projects().rename_project(temporary, " \t");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "side");
  EXPECT_TRUE(renamed->persistent);
  EXPECT_TRUE(renamed->created_at);
  EXPECT_EQ(renamed->id, temporary);
  // The longest name that is accepted: 100 characters pass here, while 101 were refused above.
  auto named = core->projects().rename_project(temporary, std::string(100, 'n'));
  ASSERT_TRUE(named) << named.error();
  // Stored: a new store over the same file has it.
  auto stored = store::DesktopStore::load(dir_ / "state.json");
  ASSERT_TRUE(stored) << stored.error();
  // Asserted, not just expected, because the next line reads index 1. The two entries are "work"
  // and the renamed project, in that order.
  ASSERT_EQ(stored->state().projects.size(), 2u);
  EXPECT_EQ(stored->state().projects[1].name, std::string(100, 'n'));

  // Creating a project for a folder that is one gives it back unchanged.
  auto again = core->projects().create_persistent_project("Another name", (dir_ / "side").string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->id, temporary);
  EXPECT_EQ(again->name, std::string(100, 'n'));

  // Made temporary: the folder's name, no creation time, still shown while
  // its tab runs, and gone from the store.
  auto made_temporary = core->projects().set_project_persistence(temporary, false);
  ASSERT_TRUE(made_temporary) << made_temporary.error();
  EXPECT_EQ(made_temporary->name, "side");
  EXPECT_FALSE(made_temporary->created_at);
  EXPECT_FALSE(made_temporary->persistent);
  EXPECT_EQ(project_ids(*core), (std::vector<std::string>{"work", temporary}));
  // Loaded from disk again: the stored count drops from 2 to 1 although the core's own list,
  // checked just above, still shows both projects.
  EXPECT_EQ(store::DesktopStore::load(dir_ / "state.json")->state().projects.size(), 1u);

  // The order must name every shown project once.
  const std::string mismatch = "Project order does not match the available projects.";
  // Each order breaks the rule differently: one project left out, one named twice (three entries
  // for two projects), and an unknown id in a list of the right length, which a comparison of
  // lengths alone would let through.
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {"work"}, {temporary, "work", "work"}, {temporary, "nope"}}) {
    auto reordered = core->projects().reorder_projects(wrong);
    ASSERT_FALSE(reordered);
    EXPECT_EQ(reordered.error(), mismatch);
  }
  ASSERT_TRUE(core->projects().reorder_projects({temporary, "work"}));
  EXPECT_EQ(project_ids(*core), (std::vector<std::string>{temporary, "work"}));
  auto unknown = core->projects().set_project_persistence("nope", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Project not found.");
}

// Opening a project opens a tab at the pane's size only when none runs and
// its folder is there.
TEST_F(CoreTest, OpeningAProjectOpensATabOnlyWhenItNeedsOne) {
  auto core = make_core(false);
  ASSERT_TRUE(core->projects().open_project("work", std::nullopt, 100, 30));
  auto tabs = core->list_sessions();
  // Stops the test here if no tab was opened, since the lines below read tabs[0].
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_TRUE(core::TestSeam::with_inner(
      *core, [&](core::Inner& inner) { return inner.sessions->at(tabs[0].id).auto_untouched; }));
  // The 100 by 30 given to open_project must be the first grid the session's buffer records, so
  // the tab starts at the pane's size and is not resized to it afterwards.
  EXPECT_EQ(core->viewers().session_buffer(tabs[0].id)->grids.front(),
            (grid_epochs::GridEpoch{0, 100, 30}));
  EXPECT_EQ(core->projects().pinned_project(), "work") << "no desktop: the project waits pinned";
  ASSERT_TRUE(core->projects().open_project("work", std::nullopt, 100, 30));
  EXPECT_EQ(core->list_sessions().size(), 1u);
  // The running tab has to go first. Otherwise it would be reason enough to open no other, and the
  // missing folder would not be what is tested. Opening the project still succeeds, just without a
  // tab.
  ASSERT_TRUE(core->close_session(tabs[0].id));
  fs::remove_all(work());
  ASSERT_TRUE(core->projects().open_project("work", std::nullopt, 100, 30));
  EXPECT_TRUE(core->list_sessions().empty());
  auto unknown = core->projects().open_project("nope", std::nullopt, 100, 30);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Project not found.");
}

TEST_F(CoreTest, AProjectFolderIsMadeAgain) {
  auto core = make_core(false);
  fs::remove_all(work());
  // The folder was removed behind the core's back, with no call to tell it, so the flag has to
  // follow the disk.
  ASSERT_TRUE(core->projects().project("work")->path_missing);
  auto restored = core->projects().restore_project_folder("work");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(restored->path_missing);
  // Looks at the disk itself, as the flag in the returned project alone would not prove that the
  // folder was made.
  EXPECT_TRUE(fs::is_directory(work()));
}

TEST_F(CoreTest, TheKeepAwakeSwitchesMoveTogether) {
  auto core = make_core(false);
  // Returns a copy taken at the moment of the call, so it has to be called again after each switch
  // to see the change.
  auto settings = [&] {
    return core::TestSeam::with_inner(
        *core, [](core::Inner& inner) { return inner.store.state().settings; });
  };
  // Only one switch is set each time and the other must follow: screen on brings device awake on,
  // and device awake off takes screen off. The stored settings and the flags of keep_awake() are
  // checked separately, since both have to change.
  ASSERT_TRUE(core->switches().set(core::switches::Switch::keep_screen_on, true));
  EXPECT_TRUE(settings().keep_screen_on);
  EXPECT_TRUE(settings().keep_device_awake);
  EXPECT_TRUE(core->keep_awake().allowed.load());
  EXPECT_TRUE(core->keep_awake().screen.load());
  ASSERT_TRUE(core->switches().set(core::switches::Switch::keep_device_awake, false));
  EXPECT_FALSE(settings().keep_screen_on);
  EXPECT_FALSE(settings().keep_device_awake);
  EXPECT_FALSE(core->keep_awake().allowed.load());
  EXPECT_FALSE(core->keep_awake().screen.load());
}

TEST_F(CoreTest, OneWindowForAllProjectsClosesTheOthers) {
  auto core = make_core(false);
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.windows.bind("w1", "work");
    inner.windows.bind("w2", "b");
    inner.windows.bind("w3", "c");
  });
  for (const char* label : {"w1", "w2", "w3"}) link_->show(label);
  // The label passed along names the window that stays; the other two must be destroyed.
  ASSERT_TRUE(core->switches().set(core::switches::Switch::open_projects_in_new_windows, false,
                                   std::string("w2")));
  std::vector<std::string> destroyed;
  for (const auto& entry : link_->log("window")) {
    if (entry.name == "destroy") destroyed.push_back(entry.label);
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"w1", "w3"}));
  // Drops the destroy entries of the first switch, so that the empty log below shows that turning
  // the setting back on touches no window.
  link_->clear();
  ASSERT_TRUE(core->switches().set(core::switches::Switch::open_projects_in_new_windows, true,
                                   std::nullopt));
  EXPECT_TRUE(link_->log("window").empty());
}

// A store that cannot write: the change stays in memory and is shown to the
// windows, and the caller gets the write's error.
TEST_F(CoreTest, AChangeTheStoreCannotWriteIsKeptAndShown) {
  auto core = make_core(false);
  core::TestSeam::with_inner(*core, [](core::Inner& inner) { inner.windows.bind("w1", "work"); });
  link_->show("w1");
  // The state file's place is taken by a folder with something in it.
  fs::create_directories(dir_ / "state.json" / "in-the-way");
  struct Case {
    std::string what;
    std::function<base::Result<void>()> change;
    std::function<bool(core::Inner&)> kept;
  } cases[] = {
      {"a switch",
       [&] { return core->switches().set(core::switches::Switch::terminal_path_links, true); },
       [](core::Inner& inner) { return inner.store.state().settings.terminal_path_links; }},
      {"keep awake",
       [&] { return core->switches().set(core::switches::Switch::keep_screen_on, true); },
       [](core::Inner& inner) { return inner.store.state().settings.keep_screen_on; }},
      {"a project name",
       [&] {
         auto renamed = core->projects().rename_project("work", "renamed");
         // rename_project returns the project on success, so its result is reduced to success or
         // the same error text to fit the type the cases share.
         return renamed ? base::Result<void>() : base::Result<void>(base::fail(renamed.error()));
       },
       [](core::Inner& inner) { return inner.store.state().projects[0].name == "renamed"; }},
  };
  // The cases run one after another on the same core. Each checks a different value, so what an
  // earlier one left in memory cannot make a later one pass.
  for (const auto& c : cases) {
    // Without this, a desktop-state event from the previous case would satisfy the check at the
    // end of the loop.
    link_->clear();
    auto changed = c.change();
    ASSERT_FALSE(changed) << c.what;
    // The file's name in the error tells a failed write from a refusal of the change itself, such
    // as an unknown project.
    EXPECT_NE(changed.error().find("state.json"), std::string::npos) << changed.error();
    EXPECT_TRUE(core::TestSeam::with_inner(*core, c.kept)) << c.what;
    const auto events = link_->events_of("w1");
    EXPECT_NE(std::find(events.begin(), events.end(), "desktop-state"), events.end()) << c.what;
  }
}

}  // namespace
}  // namespace core_test
