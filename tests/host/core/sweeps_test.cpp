// The periodic sweeps through Core's public operations, on a manual clock:
// presence, stale viewports and session activity, and a sweep whose read of
// a process hangs.
#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/awake/keep_awake.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/process_facts.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using core::TerminalController;

// Collects what one client is sent. The sink shares the messages, so a Core
// that outlives the test body (its sessions end at the fixture's tear-down
// and say so to every client) never writes into a finished test's stack.
struct Inbox {
  struct Messages {
    std::mutex mutex;
    std::vector<nlohmann::json> list;
  };
  std::shared_ptr<Messages> messages = std::make_shared<Messages>();
  std::function<bool(std::string)> sink() {
    return [messages = messages](std::string text) {
      std::lock_guard lock(messages->mutex);
      messages->list.push_back(nlohmann::json::parse(text));
      return true;
    };
  }
  std::vector<nlohmann::json> of_type(const std::string& type) {
    std::lock_guard lock(messages->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& m : messages->list) {
      if (m["type"] == type) out.push_back(m);
    }
    return out;
  }
};

// Blocks every caller until opened; tells when the first one arrived.
struct Gate {
  std::promise<void> arrived;
  std::promise<void> open_it;
  std::shared_future<void> opened;
  std::atomic<bool> first{true};
  Gate() : opened(open_it.get_future().share()) {}
  void pass() {
    if (first.exchange(false)) arrived.set_value();
    opened.wait();
  }
};

class SweepsTest : public CoreTest {
 protected:
  // A Core with a paired device "phone" and the inspection seam.
  std::shared_ptr<core::Core> sweeping_core(bool threads = false, bool keep_awake = false) {
    configure_ = [this, threads, keep_awake](core::CoreOptions& options,
                                             store::StoredState& state) {
      options.sweeps = threads;
      options.inspect_process = [this](const core::ProcessQuery& query) {
        if (inspect_) return inspect_(query);
        return core::ProcessFacts{0, true};
      };
      store::StoredDevice phone;
      phone.device.id = "phone";
      phone.device.name = "Phone";
      state.devices.push_back(phone);
      state.settings.keep_device_awake = keep_awake;
      state.settings.completion_notice_threshold_ms = 0;  // shown as 5 s
    };
    auto core = make_core();
    link_->connected_flag = true;
    return core;
  }

  // A session whose shell has printed its prompt: the output handler acts
  // on output too (an idle tab's output clears transient progress), so the
  // steps of a test start once the shell is quiet.
  std::string spawn(core::Core& core) {
    auto session = core.spawn_session(request());
    EXPECT_TRUE(session) << session.error();
    if (!session) return {};
    EXPECT_TRUE(eventually([&] { return !history(core, session->id).empty(); }));
    return session->id;
  }

  std::function<core::ProcessFacts(const core::ProcessQuery&)> inspect_;
};

TEST_F(SweepsTest, ADeviceGoingOfflineIsBroadcastWithinOnePresencePeriod) {
  auto core = sweeping_core(true);
  // The sweeps start with Core and run their first passes at once; the phone
  // connects after them, so that it is a later pass that sees it come.
  // "presence", "vp-watch", "act-watch", "bridges" and "theme-watch".
  constexpr long sweeps = 5;
  ASSERT_TRUE(clock_->wait_for_naps(sweeps)) << "each sweep ran once and waits";
  Inbox phone;
  core->remote_clients().add_client("c1",
                                    remote_client("phone", clock_->unix_ms(), {}, phone.sink()));
  auto period = [&] {
    const long naps = clock_->naps();
    clock_->advance(std::chrono::seconds(30));
    return clock_->wait_for_naps(naps + sweeps);
  };
  ASSERT_TRUE(period()) << "every sweep ran and waits again";
  auto snapshots = phone.of_type("snapshot");
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back()["snapshot"]["devices"][0]["online"], true);
  const auto seen = snapshots.size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(period());
  EXPECT_EQ(phone.of_type("snapshot").size(), seen)
      << "passes in which nothing changes send nothing";
  // 150 s after it was last seen: offline once the 120 s have passed.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(period());
  snapshots = phone.of_type("snapshot");
  ASSERT_EQ(snapshots.size(), seen + 1);
  EXPECT_EQ(snapshots.back()["snapshot"]["devices"][0]["online"], false);
}

TEST_F(SweepsTest, AStaleRemoteViewportGivesTheSizeBack) {
  auto core = sweeping_core();
  const std::string id = spawn(*core);
  auto window =
      core->windows().ensure_project_window("work", true, std::nullopt, core::ProjectOrigin::user);
  ASSERT_TRUE(window);
  Inbox phone;
  core->remote_clients().add_client("c1",
                                    remote_client("phone", clock_->unix_ms(), {id}, phone.sink()));
  core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
    inner.windows.subscribe(*window, id);
    auto& session = inner.sessions->at(id);
    session.size_pinned = false;  // as any viewer's size request leaves it
    const auto now = clock_->now();
    session.note_viewport(TerminalController::desktop(*window), 100, 30, now);
    session.apply_controller_size(TerminalController::desktop(*window), 100, 30, true);
    session.note_viewport(TerminalController::remote("phone"), 50, 20, now);
    session.apply_controller_size(TerminalController::remote("phone"), 50, 20, true);
  });
  // The keeper reports each size it applied, on its own time: let the
  // reports of the two sizes above arrive before the window's log is read.
  ASSERT_TRUE(eventually([&] {
    for (const auto& event : link_->log("event")) {
      if (event.name == "desktop-grid" && event.payload["cols"] == 50) return true;
    }
    return false;
  }));
  core->sweep_viewports();  // the first pass shows the phone viewing the session
  auto snapshot = phone.of_type("snapshot").back()["snapshot"];
  EXPECT_EQ(snapshot["devices"][0]["viewingSessionIds"], nlohmann::json::array({id}));
  link_->clear();

  clock_->advance(std::chrono::milliseconds(1999));
  core->sweep_viewports();
  EXPECT_TRUE(link_->log().empty()) << "still fresh";
  clock_->advance(std::chrono::milliseconds(1));
  core->sweep_viewports();
  // The window's size comes back, to the window and the viewing phone (the
  // keeper's report of it may follow at any point, and says the same).
  auto events = link_->log("event");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "desktop-grid");
  EXPECT_EQ(events[0].payload["cols"], 100);
  EXPECT_EQ(events[0].payload["rows"], 30);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const auto& event) { return event.name == "desktop-state"; }));
  for (const auto& event : events) {
    if (event.name == "desktop-grid") {
      EXPECT_EQ(event.payload["cols"], 100);
    }
  }
  EXPECT_TRUE(eventually([&] {
    auto grids = phone.of_type("session.grid");
    return !grids.empty() && grids.back()["cols"] == 100 && grids.back()["rows"] == 30;
  }));
  EXPECT_TRUE(
      phone.of_type("snapshot").back()["snapshot"]["devices"][0]["viewingSessionIds"].empty());
  EXPECT_TRUE(core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
    return inner.sessions->at(id).size_owner == TerminalController::desktop(*window);
  }));
}

// The sweep reads /proc with no lock held: a read that never returns stops
// the sweep only, and the sweep applies what it learnt to the sessions that
// are still there.
TEST_F(SweepsTest, AHangingProcessReadLeavesTheHostAnswering) {
  auto core = sweeping_core();
  const std::string kept = spawn(*core);
  const std::string closed = spawn(*core);
  Gate gate;
  inspect_ = [&](const core::ProcessQuery&) {
    gate.pass();
    return core::ProcessFacts{1, true};
  };
  auto sweep = std::async(std::launch::async, [&] { core->sweep_session_activity(); });
  ASSERT_EQ(gate.arrived.get_future().wait_for(20s), std::future_status::ready);

  auto answers = std::async(std::launch::async, [&] {
    core->broadcast();
    EXPECT_EQ(core->snapshot().sessions.size(), 2u);
    EXPECT_TRUE(core->close_session(closed));
    EXPECT_TRUE(core->write_input(kept, "echo still-here-$((6*7))\n"));
    return core->list_sessions().size();
  });
  ASSERT_EQ(answers.wait_for(10s), std::future_status::ready) << "the host stopped answering";
  EXPECT_EQ(answers.get(), 1u);
  EXPECT_TRUE(shows(*core, kept, "still-here-42"));
  EXPECT_EQ(sweep.wait_for(0s), std::future_status::timeout) << "the sweep still waits";

  gate.open_it.set_value();
  ASSERT_EQ(sweep.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
    return inner.sessions->count(closed) == 0 && inner.sessions->at(kept).foreground == 1 &&
           inner.sessions->at(kept).program_running;
  }));
}

TEST_F(SweepsTest, UnknownProcessesCountAsNoShellChild) {
  auto core = sweeping_core();
  const std::string id = spawn(*core);
  inspect_ = [](const core::ProcessQuery&) { return core::ProcessFacts{0, false}; };
  core::TestSeam::with_inner(*core,
                             [&](core::Inner& inner) { inner.sessions->at(id).pid.reset(); });
  core->sweep_session_activity();
  EXPECT_TRUE(core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
    const auto& session = inner.sessions->at(id);
    return session.foreground == 2 && session.shell_child == 0 && !session.program_running;
  }));
}

// Enter at the prompt makes the tab busy after 250 ms; the prompt the shell
// prints back, held while a program ran, ends the run once no program has
// run for 500 ms; a run longer than the threshold nobody touched is a
// completion, and the tab wants attention.
TEST_F(SweepsTest, ALongRunBecomesBusyThenCompletes) {
  for (const bool keep_awake : {false, true}) {
    SCOPED_TRACE(keep_awake);
    auto core = sweeping_core(false, keep_awake);
    const std::string id = spawn(*core);
    auto window = core->windows().ensure_project_window("work", true, std::nullopt,
                                                        core::ProjectOrigin::user);
    ASSERT_TRUE(window);
    core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      inner.windows.subscribe(*window, id);
      inner.sessions->at(id).activity.enter({clock_->now(), clock_->wall()});
    });
    core->sweep_session_activity();
    EXPECT_TRUE(core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      return !inner.sessions->at(id).busy;
    })) << "busy only after 250 ms of wanting it";
    link_->clear();
    clock_->advance(std::chrono::milliseconds(250));
    core->sweep_session_activity();
    EXPECT_EQ(link_->events_of(*window),
              (std::vector<std::string>{"desktop-activity", "desktop-taskbar", "desktop-state"}));
    EXPECT_EQ(core->keep_awake().wishes().busy, keep_awake);
    // Busy shows as indeterminate progress, which is not the program's own.
    EXPECT_FALSE(core->keep_awake().wishes().active);

    clock_->advance(std::chrono::seconds(6));
    core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      auto& session = inner.sessions->at(id);
      session.held_markers =
          std::vector<tui::ShellMarker>{{tui::ShellMarker::Kind::prompt_start, std::nullopt}};
      session.command_title = "make";
    });
    core->sweep_session_activity();  // no program now: the hold starts
    link_->clear();
    clock_->advance(std::chrono::milliseconds(500));
    core->sweep_session_activity();
    auto events = link_->log("event");
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"desktop-activity", "desktop-taskbar",
                                               "desktop-completion", "desktop-state"}));
    EXPECT_EQ(events[0].payload["activity"], "idle");
    EXPECT_EQ(events[2].payload["title"], "make");
    EXPECT_EQ(events[3].payload["lookHereSessionIds"], nlohmann::json::array({id}));
    EXPECT_FALSE(core->keep_awake().wishes().busy);

    link_->clear();
    core->sweep_session_activity();
    EXPECT_TRUE(link_->log().empty()) << "a pass in which nothing changes sends nothing";
  }
}

TEST_F(SweepsTest, AnIdleTabLosesItsProgressButKeepsAnError) {
  auto core = sweeping_core();
  const std::string id = spawn(*core);
  auto first =
      core->windows().ensure_project_window("work", true, std::nullopt, core::ProjectOrigin::user);
  ASSERT_TRUE(first);
  // A second window of another project hears taskbar changes too.
  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { inner.windows.bind("terminal-other", "elsewhere"); });
  link_->show("terminal-other");
  for (const auto& [state, stays] : std::vector<std::pair<models::TaskbarState, bool>>{
           {models::TaskbarState::value, false}, {models::TaskbarState::error, true}}) {
    core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      auto& session = inner.sessions->at(id);
      session.taskbar.report({state, 40}, {clock_->now(), clock_->wall()});
      session.session.taskbar = session.taskbar.effective();
    });
    link_->clear();
    core->sweep_session_activity();
    const auto shown = core->snapshot().sessions.at(0).taskbar;
    if (stays) {
      EXPECT_EQ(shown.state, models::TaskbarState::error);
      EXPECT_TRUE(link_->log().empty());
    } else {
      EXPECT_EQ(shown.state, models::TaskbarState::clear);
      EXPECT_EQ(link_->events_of(*first).front(), "desktop-taskbar");
      EXPECT_EQ(link_->events_of("terminal-other").front(), "desktop-taskbar");
    }
  }
}

}  // namespace
}  // namespace core_test
