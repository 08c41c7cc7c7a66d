// The window registry and what windows and clients are told: which window
// shows which project, how a project's window is found, surfaced or built,
// focus requests that wait for a window, and the full-state broadcast.
#include "host/core/windows/windows.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core_fixture.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/project.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using core::ProjectOrigin;
using core::windows::WindowClients;
using Answer = RecordingLink::Answer;

// A window shows at most one project and a project has at most one window, so bind may have to
// undo an older pairing on either side. Its result names what was undone: the window that lost its
// project, or the project this window showed before. Focus and a subscription are set up first so
// that the test can see both go with the displaced window.
TEST(WindowClients, BindingAShownProjectDisplacesItsWindow) {
  WindowClients windows;
  windows.bind("w1", "p1");
  windows.focus("w1");
  windows.subscribe("w1", "s1");
  windows.subscribe("stranger", "s1");  // not registered: ignored
  EXPECT_EQ(windows.subscribers("s1"), std::vector<std::string>{"w1"});

  auto rebound = windows.bind("w2", "p1");
  EXPECT_EQ(rebound.displaced_window, "w1");
  EXPECT_FALSE(windows.registered("w1"));
  EXPECT_TRUE(windows.subscribers("s1").empty()) << "the displaced window lost its subscriptions";
  EXPECT_FALSE(windows.focused_label) << "the focus named the displaced window";
  EXPECT_EQ(windows.window_of("p1"), "w2");

  // A window moving to another project frees its old one.
  rebound = windows.bind("w2", "p2");
  EXPECT_EQ(rebound.previous_project, "p1");
  EXPECT_FALSE(windows.window_of("p1"));
  EXPECT_EQ(windows.project_of("w2"), "p2");
}

// With a window focused, that window is the target. Removing it clears the focus but leaves
// current_project at p1, although no window shows p1 any more, and the target falls to the
// remaining w2. An origin set for an unregistered label is dropped, and a second remove of the
// same label returns nothing.
TEST(WindowClients, RemovingTheFocusedWindowKeepsItsProjectCurrent) {
  WindowClients windows;
  windows.bind("w1", "p1");
  windows.bind("w2", "p2");
  windows.focus("w1");
  windows.set_origin("w1", ProjectOrigin::host);
  windows.set_origin("ghost", ProjectOrigin::host);
  EXPECT_TRUE(windows.origin_is_host("w1"));
  EXPECT_FALSE(windows.origin_is_host("ghost"));
  EXPECT_EQ(windows.target_window(), "w1");

  EXPECT_EQ(windows.remove("w1"), "p1");
  EXPECT_FALSE(windows.focused_label);
  EXPECT_EQ(windows.current_project, "p1");
  EXPECT_FALSE(windows.shows_project("p1"));
  EXPECT_EQ(windows.target_window(), "w2");
  EXPECT_FALSE(windows.remove("w1"));
}

class WindowsTest : public CoreTest {
 protected:
  // own_windows picks the policy under test: false lets the next project take over an existing
  // window, true gives each project its own. It is captured by value because the lambda outlives
  // this call. The connected flag is what separates these tests from the one without a desktop.
  std::shared_ptr<core::Core> desktop_core(bool own_windows = false) {
    configure_ = [own_windows](core::CoreOptions& options, store::StoredState& state) {
      options.sweeps = false;
      state.settings.open_projects_in_new_windows = own_windows;
      models::Project other;
      other.id = "other";
      other.name = "other";
      other.path = "/";
      other.persistent = true;
      state.projects.push_back(other);
      state.project_order.push_back("other");
    };
    auto core = make_core(false);
    link_->connected_flag = true;
    return core;
  }
};

// The connected flag is left unset. The request still succeeds, but "headless" is returned in
// place of a window's label, and the empty link log shows that the desktop was asked for nothing.
TEST_F(WindowsTest, WithoutADesktopAWindowRequestPinsTheProject) {
  auto core = make_core(false);
  auto label =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, "headless");
  EXPECT_EQ(core->projects().pinned_project(), "work");
  EXPECT_TRUE(link_->log().empty());
}

TEST_F(WindowsTest, AFreshWindowIsBuiltAndReusedForTheNextProject) {
  auto core = desktop_core();
  auto first =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(first) << first.error();
  // The label is made up for each new window, so only its prefix can be checked; rfind from
  // position 0 tests for a prefix.
  EXPECT_EQ(first->rfind("terminal-", 0), 0u);
  auto opened = link_->log("open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].name, "work \u2014 Quorvane");
  EXPECT_EQ(opened[0].payload["focus"], true);
  EXPECT_EQ(opened[0].payload["placement"]["size"], nlohmann::json::parse("[1320.0,820.0]"));
  EXPECT_TRUE(core->windows().window_is_focused(*first));
  EXPECT_EQ(core->windows().window_for_project("work"), *first);

  // Another project reuses the window: retitled, surfaced, then the state.
  link_->clear();
  auto second =
      core->windows().ensure_project_window("other", true, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  std::vector<std::string> seen;
  for (const auto& entry : link_->log()) seen.push_back(entry.kind + ":" + entry.name);
  // The order matters: the window is retitled and brought up first, and the full state comes last,
  // when the window is already bound to "other".
  EXPECT_EQ(seen, (std::vector<std::string>{"window:setTitle", "window:unminimize", "window:show",
                                            "window:focus", "event:desktop-state"}));
  EXPECT_FALSE(core->windows().window_for_project("work"));
  EXPECT_EQ(core->state_for_window(*first).current_project_id, "other");

  // A project that does not exist is refused, even though there is a window that could be reused.
  EXPECT_FALSE(
      core->windows().ensure_project_window("nowhere", true, std::nullopt, ProjectOrigin::user));
}

// With this setting on, a window is reused only for the project it already shows. The second
// request differs in focus and origin too, and the origin is kept for each window, as the last
// check shows.
TEST_F(WindowsTest, ProjectsInTheirOwnWindowsNeverReuseOne) {
  auto core = desktop_core(true);
  auto first =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  auto second =
      core->windows().ensure_project_window("other", false, std::nullopt, ProjectOrigin::host);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(link_->log("open").size(), 2u);
  // Asking again surfaces the project's own window.
  auto again =
      core->windows().ensure_project_window("work", false, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // Still two: surfacing an existing window builds nothing.
  EXPECT_EQ(link_->log("open").size(), 2u);
  EXPECT_EQ(core->state_for_window(*second).current_project_origin, ProjectOrigin::host);
}

TEST_F(WindowsTest, AWindowWithoutANativeWindowIsTriedThreeTimes) {
  auto core = desktop_core();
  // Each answer is used up by one build; with the list empty, a build succeeds. Three failures
  // therefore cover every attempt of this one request.
  link_->answers = {Answer::no_native_window, Answer::no_native_window, Answer::no_native_window};
  auto label =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(),
            "no window opened after 3 attempts: the last build reported success but produced "
            "no native window");
  auto opened = link_->log("open");
  ASSERT_EQ(opened.size(), 3u);
  // A retry takes a new label instead of asking for the failed one again.
  EXPECT_NE(opened[0].label, opened[1].label);
  // Both directions of the pairing are checked. An entry left in either would tie "work" to a
  // window that does not exist, and later requests would find it.
  EXPECT_TRUE(core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    return inner.windows.window_to_project.empty() && inner.windows.project_to_window.empty();
  })) << "no failed label stays registered";

  // One failure followed by a window is a success for the caller, who does not learn of the retry.
  link_->answers = {Answer::no_native_window, Answer::window};
  EXPECT_TRUE(
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user));
}

TEST_F(WindowsTest, AWindowThatFailsToOpenIsForgotten) {
  // Separate windows are needed here: with reuse allowed, "other" would take over the window of
  // "work" and no build would take place to fail.
  auto core = desktop_core(true);
  ASSERT_TRUE(
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user));
  // One failed answer is enough to fail the request, so this kind of failure is not retried,
  // unlike a build that yields no native window. The answer is then used up, and the next quiet
  // request succeeds.
  link_->answers = {Answer::failed};
  auto quiet = core->windows().ensure_quiet_project_window("other");
  ASSERT_FALSE(quiet);
  EXPECT_FALSE(core->windows().window_for_project("other"));
  // Built without focus, without maximising.
  auto opened = link_->log("open").back();
  EXPECT_EQ(opened.payload["focus"], false);
  EXPECT_EQ(opened.payload["placement"]["maximized"], false);
  ASSERT_TRUE(core->windows().ensure_quiet_project_window("other"));
  ASSERT_TRUE(core->windows().window_for_project("other"));
  // A quiet window counts as opened by the host, not by the user.
  EXPECT_TRUE(
      core->state_for_window(*core->windows().window_for_project("other")).current_project_origin ==
      ProjectOrigin::host);
}

// A pending focus belongs to one window and can be taken once: a take for w2 leaves it alone, the
// first take for w1 removes it, and the second finds nothing.
TEST_F(WindowsTest, APendingFocusWaitsForItsWindowAndExpires) {
  auto core = desktop_core();
  core->windows().set_pending_focus("w1", "work", "s1", models::TabPull::always);
  EXPECT_FALSE(core->windows().take_pending_focus("w2")) << "another window leaves it in place";
  auto taken = core->windows().take_pending_focus("w1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session_id, "s1");
  EXPECT_FALSE(core->windows().take_pending_focus("w1"));

  core->windows().set_pending_focus("w1", "work", "s1", models::TabPull::when_focused);
  clock_->advance(std::chrono::milliseconds(29'999));
  core->windows().set_pending_focus("w1", "work", "s2", models::TabPull::when_focused);
  // The limit itself counts as expired: the s2 request is exactly 30'000 ms old at the take below.
  // The s1 request before it was 29'999 ms old when s2 was set.
  clock_->advance(std::chrono::seconds(30));
  EXPECT_FALSE(core->windows().take_pending_focus("w1"));
}

TEST_F(WindowsTest, BroadcastReachesRegisteredWindowsAndDeviceClients) {
  auto core = desktop_core();
  auto label =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(label);
  link_->show("terminal-unknown");  // the application shows it; the host never bound it
  std::vector<std::string> to_phone, to_stranger;
  std::mutex sent;
  // Makes a send function that appends to the given list. It keeps references to the list and the
  // mutex, so both have to be alive whenever a client is sent something.
  auto sink = [&](std::vector<std::string>& into) {
    return [&sent, &into](std::string text) {
      std::lock_guard lock(sent);
      into.push_back(std::move(text));
      return true;
    };
  };
  core->remote_clients().add_client("c1",
                                    remote_client("phone", clock_->unix_ms(), {}, sink(to_phone)));
  core->remote_clients().add_client(
      "c2", remote_client(std::nullopt, clock_->unix_ms(), {}, sink(to_stranger)));
  link_->clear();

  core->broadcast();
  EXPECT_EQ(link_->events_of(*label), std::vector<std::string>{"desktop-state"});
  // Being shown by the application is not enough; the host sends to the labels it has bound to a
  // project.
  EXPECT_TRUE(link_->events_of("terminal-unknown").empty());
  auto state = link_->log("event").front().payload;
  EXPECT_EQ(state["currentProjectId"], "work");
  EXPECT_EQ(state["currentProjectOrigin"], "user");
  std::lock_guard lock(sent);
  // The phone's list was not cleared after the client was added, so a size of 1 also means that
  // adding the client sent it nothing.
  ASSERT_EQ(to_phone.size(), 1u);
  auto snapshot = nlohmann::json::parse(to_phone[0]);
  EXPECT_EQ(snapshot["type"], "snapshot");
  EXPECT_EQ(snapshot["snapshot"]["projects"].size(), 2u);
  EXPECT_TRUE(to_stranger.empty()) << "a client that has not paired gets nothing";
}

// Broadcasts asked for while one is being sent (a burst of clients leaving,
// of tabs closing) share the pass that follows it: every caller's change
// still goes out, yet a burst costs two passes, not one a caller.
TEST_F(WindowsTest, ABurstOfBroadcastsSharesThePassAfterTheOneRunning) {
  auto core = desktop_core();
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;  // snapshots the phone's send was entered with
  bool held = false;
  // This send doubles as a gate. It counts each snapshot and then waits while held is set, which
  // keeps the broadcast pass that called it unfinished for as long as the test wants. Messages of
  // other types pass straight through and are not counted.
  core->remote_clients().add_client(
      "c1", remote_client("phone", clock_->unix_ms(), {}, [&](std::string text) {
        if (nlohmann::json::parse(text).value("type", "") != "snapshot") return true;
        std::unique_lock lock(mutex);
        ++passes;
        // The same condition variable wakes the test waiting for a count and a send waiting for
        // release, so notify_all is used and each waiter has a predicate.
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        return true;
      }));
  {
    // The gate closes only after the client has been added, so that anything sent on joining is
    // neither held up nor counted.
    std::lock_guard lock(mutex);
    passes = 0;
    held = true;
  }
  std::thread first([&] { core->broadcast(); });
  bool running = false;
  {
    std::unique_lock lock(mutex);
    // Once passes is 1, the first broadcast is known to be stuck inside the phone's send, and the
    // burst started below falls within a running pass.
    running = changed.wait_for(lock, 60s, [&] { return passes == 1; });
  }
  // This must not be an ASSERT: returning while a thread is still joinable would terminate the
  // process.
  EXPECT_TRUE(running) << "the first broadcast never reached the phone";
  constexpr int burst = 10;
  std::vector<std::thread> callers;
  for (int i = 0; i < burst; ++i) callers.emplace_back([&] { core->broadcast(); });
  {
    // Passes of their own would have reached the phone by now; shared
    // ones wait for the first to end.
    std::unique_lock lock(mutex);
    // The outcome is ignored on purpose. With shared passes this runs the full 2 s, which gives
    // the ten callers time to ask; a second pass entering the send ends the wait early, and the
    // bound below then judges the count.
    changed.wait_for(lock, 2s, [&] { return passes > 1; });
    held = false;
  }
  changed.notify_all();
  first.join();
  for (auto& caller : callers) caller.join();
  std::lock_guard lock(mutex);
  EXPECT_GE(passes, 2) << "the burst's changes went out after the first pass";
  // For a burst of 10 the bound is 1 + 10 / 2 = 6. Two passes are expected, and the slack allows
  // for callers that start late; one pass for each caller would make 11 and fail.
  EXPECT_LE(passes, 1 + burst / 2) << "passes for " << burst + 1 << " broadcasts";
}

// A tab made anywhere is at once on every window and paired device: the
// spawn itself sends the full state, with the new session in it.
TEST_F(WindowsTest, ANewSessionIsBroadcastAtOnce) {
  auto core = desktop_core();
  auto label =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(label);
  // What the phone is sent outlives this test's frame: the core may still
  // send to the client while it shuts down after the test.
  struct Sent {
    std::mutex lock;
    std::vector<std::string> texts;
  };
  auto sent = std::make_shared<Sent>();
  core->remote_clients().add_client(
      "c1", remote_client("phone", clock_->unix_ms(), {}, [sent](std::string text) {
        std::lock_guard lock(sent->lock);
        sent->texts.push_back(std::move(text));
        return true;
      }));
  // Both records are emptied after the window and the phone are set up, so that what is found
  // below was caused by create_session.
  link_->clear();
  {
    std::lock_guard lock(sent->lock);
    sent->texts.clear();
  }
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  // There is no polling here: the state has to be out by the time create_session returns.
  const auto states = link_->events_of(*label);
  EXPECT_NE(std::find(states.begin(), states.end(), "desktop-state"), states.end());
  std::lock_guard lock(sent->lock);
  bool shown = false;
  for (const auto& text : sent->texts) {
    auto message = nlohmann::json::parse(text);
    if (message["type"] != "snapshot") continue;
    // One snapshot with the new id is enough. Earlier ones without it do no harm, since the flag
    // is only ever switched on.
    for (const auto& entry : message["snapshot"]["sessions"]) shown |= entry["id"] == session->id;
  }
  EXPECT_TRUE(shown) << "the phone was sent a snapshot with the new tab";
}

// A stopping host lets every client go: each connection is told to close
// and the registry is empty.
TEST_F(WindowsTest, ShutdownClosesEveryClient) {
  auto core = desktop_core();
  std::atomic<int> closed{0};
  // One client has a device and the other has none, so the test also shows that closing does not
  // depend on pairing. The id is compared as a std::string because comparing the two char pointers
  // would not compare the text.
  for (const char* id : {"c1", "c2"}) {
    auto client =
        remote_client(id == std::string("c1") ? std::optional<std::string>("phone") : std::nullopt,
                      clock_->unix_ms(), {}, [](std::string) { return true; });
    // The callback counts atomically, as the test does not rely on which thread calls it.
    client.close = [&closed] {
      ++closed;
      return true;
    };
    core->remote_clients().add_client(id, std::move(client));
  }
  core->shutdown();
  // Checked without waiting: shutdown must have told both clients before it returns.
  EXPECT_EQ(closed.load(), 2);
  EXPECT_TRUE(core->remote_clients().registry().lock()->empty());
}

// A program's end reaches every window and device: a kept tab (any other
// status) shows the note, idle and with its taskbar clear; a closed one (0)
// leaves the tab list. Either way the state goes out once more.
TEST_F(WindowsTest, AnExitIsBroadcastWhetherTheTabIsKeptOrClosed) {
  auto core = desktop_core();
  auto label =
      core->windows().ensure_project_window("work", true, std::nullopt, ProjectOrigin::user);
  ASSERT_TRUE(label);
  for (const int status : {3, 0}) {
    SCOPED_TRACE(status);
    auto session = core->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    // The sum makes the answer differ from the command: an echoed command line contains
    // "ready-$((1+1))", and only the shell's own output contains "ready-2". The shell is thus
    // known to be running commands before the log is cleared and the exit is sent.
    ASSERT_TRUE(core->write_input(session->id, "echo ready-$((1+1))\n"));
    ASSERT_TRUE(shows(*core, session->id, "ready-2"));
    link_->clear();
    ASSERT_TRUE(core->write_input(session->id, "exit " + std::to_string(status) + "\n"));
    EXPECT_TRUE(eventually([&] {
      const auto events = link_->events_of(*label);
      return std::count(events.begin(), events.end(), "desktop-state") > 0;
    }));
    // Listed only after the state event was seen, so the exit has been dealt with by then.
    const auto listed = core->list_sessions();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const auto& s) { return s.id == session->id; });
    if (status == 0) {
      EXPECT_EQ(it, listed.end());
      continue;
    }
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->status, "exited");
    EXPECT_EQ(it->activity, models::SessionActivity::idle);
    EXPECT_TRUE(models::is_clear(it->taskbar));
    // A kept tab stays in the list until it is closed, so this round removes its own before the
    // next one starts.
    EXPECT_TRUE(core->close_session(session->id));
  }
}

// Asking for the state of a label the host never bound is not an error. The project is empty and
// the origin falls back to user, both in the struct and in its encoded form.
TEST_F(WindowsTest, AnUnregisteredWindowsStateShowsNoProject) {
  auto core = desktop_core();
  auto state = core->state_for_window("terminal-nobody");
  EXPECT_FALSE(state.current_project_id);
  EXPECT_EQ(state.current_project_origin, ProjectOrigin::user);
  auto tree = codec::to_tree(state);
  EXPECT_TRUE(tree["currentProjectId"].is_null());
  EXPECT_EQ(tree["currentProjectOrigin"], "user");
}

}  // namespace
}  // namespace core_test
