// What windows and clients are told between full states (grid, taskbar and
// dock changes), the desktop application coming and going, its window
// geometry, the terminal settings and the sync-debug switch.
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core_fixture.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using core::ProjectOrigin;

// Collects the "type" of each message a client is sent. Sends may come from the core's threads
// while the test reads, so both sides take the mutex. Text that is not JSON, or that has no string
// under "type", makes the parse or the conversion throw inside the send.
struct TypeInbox {
  std::mutex mutex;
  std::vector<std::string> types;
  std::function<bool(std::string)> sink() {
    return [this](std::string text) {
      std::lock_guard lock(mutex);
      types.push_back(nlohmann::json::parse(text)["type"]);
      return true;
    };
  }
  // Returns a copy made under the lock, so a test can compare it without holding the mutex.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return types;
  }
};

class WindowStateTest : public CoreTest {
 protected:
  // Builds a core with a second project, "other", beside "work", and a bash profile to switch to.
  // The lambda is stored in configure_ and run later, so it holds its own copy of change; change
  // runs last and can override what was set before it. The link is marked connected once the core
  // exists; without a connected desktop a request for a window opens none.
  std::shared_ptr<core::Core> desktop_core(std::function<void(store::StoredState&)> change = {}) {
    configure_ = [change](core::CoreOptions& options, store::StoredState& state) {
      options.profiles->push_back(models::ShellProfile{"bash", "bash", "/bin/bash", {}, {}});
      models::Project other;
      other.id = "other";
      other.name = "other";
      other.path = "/";
      other.persistent = true;
      state.projects.push_back(other);
      state.project_order.push_back("other");
      if (change) change(state);
    };
    auto core = make_core(false);
    link_->connected_flag = true;
    return core;
  }
  // Asks for a project's window without focus. A refusal is recorded as a failed expectation but
  // does not end the test, and the caller then gets an empty label.
  std::string open(core::Core& core, const std::string& project) {
    auto label =
        core.windows().ensure_project_window(project, false, std::nullopt, ProjectOrigin::user);
    EXPECT_TRUE(label) << label.error();
    return label ? *label : std::string();
  }
};

TEST_F(WindowStateTest, SingleChangesReachWhoeverShowsTheSession) {
  // Each project needs its own window here: with the setting off, the second open would reuse the
  // first window and both labels would be equal.
  auto core = desktop_core(
      [](store::StoredState& state) { state.settings.open_projects_in_new_windows = true; });
  const std::string shows = open(*core, "work");
  const std::string elsewhere = open(*core, "other");
  core::TestSeam::with_inner(*core,
                             [&](core::Inner& inner) { inner.windows.subscribe(shows, "s1"); });
  // Three cases: the viewer has a device and follows s1, the bystander has a device but follows
  // nothing, and the stranger follows s1 without a device.
  TypeInbox viewer, bystander, stranger;
  core->remote_clients().add_client(
      "c1", remote_client("phone", clock_->unix_ms(), {"s1"}, viewer.sink()));
  core->remote_clients().add_client(
      "c2", remote_client("tablet", clock_->unix_ms(), {}, bystander.sink()));
  core->remote_clients().add_client(
      "c3", remote_client(std::nullopt, clock_->unix_ms(), {"s1"}, stranger.sink()));
  link_->clear();

  // A grid change goes to those who follow the session, so one for a session without followers
  // must leave the log empty.
  core->broadcast_grid_change("nobody", {0, 90, 30});
  EXPECT_TRUE(link_->log().empty());
  core->broadcast_grid_change("s1", {12, 90, 30});
  EXPECT_EQ(link_->events_of(shows), std::vector<std::string>{"desktop-grid"});
  EXPECT_TRUE(link_->events_of(elsewhere).empty());
  EXPECT_EQ(link_->log("event")[0].payload,
            nlohmann::json::parse(R"({"sessionId":"s1","cols":90,"rows":30,"offset":12})"));

  core->broadcast_taskbar("s1", {models::TaskbarState::value, 40}, "T");
  core->broadcast_activity("s1", models::SessionActivity::active, "T");
  // Taskbar and activity changes go to both windows, subscribed or not. The subscribed one already
  // has its grid event in the log, so only the last two entries are compared.
  for (const auto& label : {shows, elsewhere}) {
    auto events = link_->events_of(label);
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
              (std::vector<std::string>{"desktop-taskbar", "desktop-activity"}));
  }
  EXPECT_EQ(viewer.seen(),
            (std::vector<std::string>{"session.grid", "session.taskbar", "session.activity"}));
  EXPECT_EQ(bystander.seen(), (std::vector<std::string>{"session.taskbar", "session.activity"}));
  // Following s1 is not enough: without a device this client gets neither the grid nor the two
  // changes that went to everyone else.
  EXPECT_TRUE(stranger.seen().empty());
}

// The dock follows the latest report still in force over both sessions. Error 3 from the first
// session shows; value 40 from the second is later and replaces it; clearing the second brings
// error 3 back; clearing the first leaves no report, so the dock is cleared. A session that is
// merely busy adds no entry.
TEST_F(WindowStateTest, TheDockShowsTheLatestExplicitProgressAndNeverSpins) {
  auto core = desktop_core();
  const std::string label = open(*core, "work");
  auto first = core->spawn_session(request());
  auto second = core->spawn_session(request());
  ASSERT_TRUE(first && second);
  // The shells' prompts settle their activity first: the output handler
  // clears a transient taskbar state on output, and that must not land
  // between the reports below.
  for (const auto& id : {first->id, second->id}) {
    ASSERT_TRUE(eventually([&] { return !history(*core, id).empty(); }));
  }
  // Writes the report straight into the session's taskbar and then asks for the dock update
  // outside with_inner. The 10 ms step gives successive reports different times, which is what
  // makes one of them the later.
  auto report = [&](const std::string& id, models::TaskbarProgress progress) {
    core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      inner.sessions->at(id).taskbar.report(progress, {clock_->now(), clock_->wall()});
    });
    clock_->advance(std::chrono::milliseconds(10));
    core->windows().update_dock_progress();
  };
  link_->clear();
  report(first->id, {models::TaskbarState::error, 3});
  report(second->id, {models::TaskbarState::value, 40});
  report(second->id, {models::TaskbarState::value, 40});  // the same: nothing sent
  report(second->id, {models::TaskbarState::clear, 0});   // the earlier error is left
  report(first->id, {models::TaskbarState::clear, 0});
  core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
    inner.sessions->at(first->id).taskbar.set_busy(true, {clock_->now(), clock_->wall()});
  });
  core->windows().update_dock_progress();
  std::vector<std::string> dock;
  for (const auto& entry : link_->log()) {
    // Entries of other kinds are passed over. The name is itself quoted JSON, hence the quotes
    // around error and value below; a clear has an empty name and a null payload.
    if (entry.kind != "taskbar" && entry.kind != "clearTaskbar") continue;
    EXPECT_EQ(entry.label, label);
    dock.push_back(entry.kind + ":" + entry.name + ":" + entry.payload.dump());
  }
  EXPECT_EQ(dock, (std::vector<std::string>{"taskbar:\"error\":3", "taskbar:\"value\":40",
                                            "taskbar:\"error\":3", "clearTaskbar::null"}));
}

TEST_F(WindowStateTest, ADesktopThatComesBackFindsItsPinnedProject) {
  auto core = desktop_core();
  core->projects().pin_project("other");
  // The application reports no windows, so the host opens one for the pinned project. That uses up
  // the pin, and the new window's last event is its full state.
  core->windows().client_attached({}, {}, std::nullopt);
  auto opened = link_->log("open");
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened[0].name, "other \u2014 Quorvane");
  EXPECT_FALSE(core->projects().pinned_project());
  EXPECT_EQ(link_->events_of(opened[0].label).back(), "desktop-state");

  // It leaves: its project waits pinned, and its windows are gone.
  core->windows().client_detached({opened[0].label});
  EXPECT_EQ(core->projects().pinned_project(), "other");
  EXPECT_FALSE(core->windows().window_for_project("other"));

  // Windows it still shows are kept; one whose project is gone shows the
  // project a window shows by default.
  link_->clear();
  link_->show("terminal-kept");
  link_->show("terminal-lost");
  core->windows().client_attached(
      {{"terminal-lost", std::string("gone"), false}, {"terminal-kept", std::string("work"), true}},
      {{"other", true}}, std::nullopt);
  EXPECT_TRUE(link_->log("open").empty()) << "kept windows: nothing reopens";
  EXPECT_EQ(core->windows().window_for_project("other"), "terminal-lost");
  EXPECT_EQ(core->windows().window_for_project("work"), "terminal-kept");
  EXPECT_TRUE(core->windows().window_is_focused("terminal-kept"));
  // Titles are set in the order the windows were reported: the lost one first, now showing
  // "other", then the kept one.
  auto titles = link_->log("window");
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].payload[0]["title"], "other \u2014 Quorvane");
  EXPECT_EQ(titles[1].payload[0]["title"], "work \u2014 Quorvane");
}

TEST_F(WindowStateTest, WindowReportsBecomeTheSavedGeometry) {
  auto core = desktop_core();
  auto saved = [&] {
    return core::TestSeam::with_inner(
        *core, [](core::Inner& inner) { return inner.store.state().window_geometry; });
  };
  // The reported position is divided by the scale: 200 / 2 = 100 and 100 / 2 = 50. The window is
  // maximised, so its 3000 x 2000 is not taken as its size; width and height stay at 1320 x 820,
  // and only the flag records the maximising.
  core->windows().observe_window({false, true, 200, 100, 3000, 2000, 2.0});
  ASSERT_TRUE(saved());
  EXPECT_EQ(*saved(), (window_geometry::WindowGeometry{100, 50, 1320, 820, true}));
  core->windows().observe_window({true, false, 0, 0, 10, 10, 1.0});  // minimised: ignored
  // The minimised report carried false for this flag, so a true here shows that nothing of it was
  // taken over.
  EXPECT_TRUE(saved()->maximized);
  core->windows().observe_window({false, false, 10, 20, 700, 500, 0.0});  // scale 0 counts as 1
  EXPECT_EQ(*saved(), (window_geometry::WindowGeometry{10, 20, 700, 500, false}));
  // The saved height stays 500, but the placement for a new window raises it to 560. The width of
  // 700 passes unchanged.
  const auto placement = core->windows().placement(true);
  EXPECT_EQ(placement.size, (desktop_pipe::Pair{700, 560}));
}

// A setting whose save fails keeps the change in memory, is shown like any
// other, and the caller gets the save's error.
TEST_F(WindowStateTest, ASettingWhoseSaveFailsIsStillShown) {
  auto core = desktop_core();
  const std::string label = open(*core, "work");
  // The call succeeds, yet 11'500 reads back as 8'000: whoever shows the threshold must take it
  // from the snapshot, not from the value passed in.
  ASSERT_TRUE(core->preferences().set_completion_notice_threshold(11'500));
  EXPECT_EQ(core->snapshot().completion_notice_threshold_ms, 8'000u);
  // The next save cannot replace the file.
  fs::remove(dir_ / "state.json");
  // A non-empty directory now has the file's name, and a file cannot be put in its place.
  fs::create_directories(dir_ / "state.json" / "in-the-way");
  link_->clear();
  auto changed = core->switches().set(core::switches::Switch::completion_notice_enabled, false);
  EXPECT_FALSE(changed);
  EXPECT_FALSE(core->snapshot().completion_notice_enabled);
  ASSERT_EQ(link_->events_of(label), std::vector<std::string>{"desktop-state"});
  EXPECT_EQ(link_->log("event")[0].payload["completionNoticeEnabled"], false);

  EXPECT_EQ(core->preferences().set_default_shell("nope").error(), "Shell profile not found.");
}

TEST_F(WindowStateTest, SwitchingAnUntouchedTabsShellReplacesIt) {
  auto core = desktop_core();
  auto untouched = core->spawn_session(request());
  auto used = core->spawn_session(request());
  ASSERT_TRUE(untouched && used);
  // The flag is set directly, which marks the session as used without typing into its shell and
  // waiting for the effect.
  core::TestSeam::with_inner(
      *core, [&](core::Inner& inner) { inner.sessions->at(used->id).entered = true; });

  // The result has two layers: an error when the switch fails, and an empty optional when no new
  // session was called for. Both need checking before the session is read.
  auto replaced = core->preferences().select_shell(untouched->id, "bash");
  ASSERT_TRUE(replaced) << replaced.error();
  ASSERT_TRUE(*replaced);
  EXPECT_EQ((*replaced)->shell_id, "bash");
  auto beside = core->preferences().select_shell(used->id, "bash");
  ASSERT_TRUE(beside && *beside);
  // The untouched session's id is gone, while the used one stays beside the session opened for it.
  // Sets are compared because the order of the tabs does not matter here.
  std::set<std::string> ids;
  for (const auto& session : core->list_sessions()) ids.insert(session.id);
  EXPECT_EQ(ids, (std::set<std::string>{used->id, (*replaced)->id, (*beside)->id}));
  EXPECT_EQ(core->snapshot().default_shell_id, "bash");
  auto same = core->preferences().select_shell((*beside)->id, "bash");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same) << "already that shell";
}

// Reads the whole log afresh on each call. A file that cannot be opened gives an empty string, so
// a polling caller simply tries again.
std::string sync_log_text() {
  std::ifstream in(debug::sync_log_path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sync debug on: a "desktop state" held for over 2 s is reported with its
// open inner scope, the desktop context is pinged, and switching it off and
// on again empties the log and starts no second pair of threads.
TEST_F(WindowStateTest, TheSyncDebugThreadsTraceWhileItIsOn) {
  auto core = desktop_core();
  ASSERT_TRUE(core->switches().set(core::switches::Switch::sync_debug, true));
  std::promise<void> holding, release;
  // Holds the state lock on another thread until release is set. Use only EXPECT, not ASSERT,
  // before release.set_value(): an early return would destroy this future, whose destructor waits
  // for the thread, and the thread would still be waiting for release.
  auto holder = std::async(std::launch::async, [&] {
    core::TestSeam::with_inner(*core, [&](core::Inner&) {
      auto scope = debug::enter_inner_scope("held-by-test");
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  // The fake clock moves 100 ms a poll, so passing 2 s takes more than 20 polls. The polling reads
  // only the log file; going through with_inner here would block behind the holder.
  EXPECT_TRUE(eventually([&] {
    clock_->advance(std::chrono::milliseconds(100));
    return sync_log_text().find(
               "state lock held for over 2s (a thread is stuck holding it); "
               "open inner scopes: [") != std::string::npos &&
           sync_log_text().find("in held-by-test since") != std::string::npos;
  }));
  release.set_value();
  holder.get();
  EXPECT_TRUE(eventually([&] {
    clock_->advance(std::chrono::milliseconds(100));
    return link_->posted.load() > 0 && sync_log_text().find("main tick") != std::string::npos;
  }));

  // Counts this process's threads by the name Linux keeps for each. A thread that ends during the
  // walk cannot be opened, leaves the text empty and is not counted.
  auto threads_named = [](const std::string& name) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(entry.path() / "comm");
      std::string text;
      std::getline(comm, text);
      if (text == name) ++count;
    }
    return count;
  };
  ASSERT_TRUE(core->switches().set(core::switches::Switch::sync_debug, false));
  // Checked before the switch is turned on again, because that empties the log and this line with
  // it.
  EXPECT_NE(sync_log_text().find("sync debug log stopped (settings toggle)"), std::string::npos);
  ASSERT_TRUE(core->switches().set(core::switches::Switch::sync_debug, true));
  EXPECT_EQ(sync_log_text().find("held-by-test"), std::string::npos) << "emptied when turned on";
  EXPECT_EQ(threads_named("lock-watch"), 1);
  EXPECT_EQ(threads_named("main-ping"), 1);
  EXPECT_TRUE(core->snapshot().sync_debug);
  ASSERT_TRUE(core->switches().set(core::switches::Switch::sync_debug, false));
}

}  // namespace
}  // namespace core_test
