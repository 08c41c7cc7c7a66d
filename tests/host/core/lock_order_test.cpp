// The locks and channels of Core under contention: many threads spawn, type
// into, flood, resize, read and close sessions at once, each other's as well
// as their own, in the keeper or in the host; others attach and detach
// viewers, change projects and settings and broadcast meanwhile. A wrong lock order or a sender
// left waiting on a full channel shows as a run that never ends; the run is
// bounded in seconds and aborts with a message instead of hanging.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "core_fixture.hpp"
#include "host/core/inner.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/project.hpp"
#include "shared/models/snapshot.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

// Joins the threads once each has counted itself finished; one still running
// after four minutes is stuck on a lock, and the process ends with a word
// rather than hanging the suite.
void join_or_abort(std::vector<std::thread>& threads, const std::atomic<int>& finished) {
  const int count = static_cast<int>(threads.size());
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (finished < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%d of %d threads still running: a deadlock\n", count - finished, count);
      std::abort();
    }
    std::this_thread::sleep_for(50ms);
  }
  for (auto& thread : threads) thread.join();
}

// true: sessions in the keeper; false: in the host, where no keeper can run.
class LockOrder : public CoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockOrder, SessionWorkFromManyThreadsAtOnceFinishes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  auto core = make_core(GetParam());
  std::mutex mutex;
  std::vector<std::string> open;  // anyone may close these
  std::atomic<int> spawned{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t));
      for (int round = 0; round < kRounds; ++round) {
        auto session = core->spawn_session(request());
        if (!session) continue;
        ++spawned;
        const std::string& id = session->id;
        {
          std::lock_guard lock(mutex);
          open.push_back(id);
        }
        // Enough output to fill the session's channel while it is closed.
        core->write_input(id, "yes flood | head -c 1000000; echo t" + std::to_string(t) + "\n");
        for (int i = 0; i < 6; ++i) {
          (void)core->resize_session(id, static_cast<std::uint16_t>(40 + random() % 80),
                                     static_cast<std::uint16_t>(10 + random() % 30));
          core->write_input(id, "echo " + std::to_string(i) + "\n");
          core->viewers().session_buffer(id);
          core->list_sessions();
          core->session_counts();
        }
        if (round == 1) core->write_input(id, "exit 3\n");
        // Closes one open session, this thread's or another's.
        std::string victim;
        {
          std::lock_guard lock(mutex);
          const std::size_t at = random() % open.size();
          victim = open[at];
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
        }
        core->close_session(victim);
      }
      ++finished;
    });
  }
  join_or_abort(threads, finished);
  for (const auto& id : open) core->close_session(id);
  EXPECT_EQ(spawned.load(), kThreads * kRounds);
  EXPECT_TRUE(eventually([&] { return core->list_sessions().empty(); }));
}

// Every kind of caller at once: windows and phones attach, size, type into
// and leave sessions that flood, projects and settings change, clients come
// and go, and every change broadcasts to windows and clients.
TEST_P(LockOrder, ViewersProjectsSettingsAndBroadcastsAtOnceFinish) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 60;
  auto core = make_core(GetParam());
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.windows.bind("w0", "work");
    inner.windows.bind("w1", "work");
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto session = core->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    ids.push_back(session->id);
    core->write_input(session->id, "yes flood | head -c 2000000\n");
  }
  using Action = std::function<void(int t, const std::string& id, std::minstd_rand& random)>;
  const std::vector<Action> actions = {
      [&](int t, const std::string& id, auto& random) {
        (void)core->viewers().attach_window_session("w" + std::to_string(t % 2), id,
                                                    static_cast<std::uint16_t>(40 + random() % 80),
                                                    24, random() % 2 == 0, std::nullopt);
      },
      [&](int t, const std::string& id, auto&) {
        core->viewers().detach_window_session("w" + std::to_string(t % 2), id);
      },
      [&](int t, const std::string& id, auto& random) {
        core->viewers().attach_remote_viewer("c" + std::to_string(t), id, 90,
                                             static_cast<std::uint16_t>(10 + random() % 30), true);
      },
      [&](int t, const std::string& id, auto&) {
        core->viewers().write_remote_input("c" + std::to_string(t), id, "echo hi\n",
                                           core::GridSize{100, 30});
      },
      [&](int t, const std::string& id, auto&) {
        core->viewers().detach_remote_viewer("c" + std::to_string(t), id);
      },
      [&](int t, const std::string&, auto&) {
        core->remote_clients().add_client(
            "c" + std::to_string(t), remote_client("phone-" + std::to_string(t), 0, {}, nullptr));
      },
      [&](int t, const std::string&, auto&) {
        core->remote_clients().remove_client("c" + std::to_string(t));
      },
      [&](int t, const std::string&, auto&) {
        (void)core->projects().rename_project("work", "work " + std::to_string(t));
      },
      [&](int, const std::string&, auto& random) {
        (void)core->preferences().set_terminal_theme("", "", random() % 2 == 0);
      },
      [&](int, const std::string&, auto& random) {
        (void)core->switches().set(core::switches::Switch::completion_notice_enabled,
                                   random() % 2 == 0);
      },
      [&](int, const std::string&, auto&) { core->broadcast(); },
      [&](int t, const std::string&, auto&) {
        core->snapshot();
        core->state_for_window("w" + std::to_string(t % 2));
      },
      [&](int, const std::string& id, auto&) {
        core->write_input(id, core->viewers().paste_input(id, "pasted\n"));
        core->viewers().session_buffer(id);
      },
      [&](int, const std::string&, auto&) {
        auto session = core->create_session("work", std::nullopt, core::GridSize{80, 24});
        if (session) core->close_session(session->id);
      },
  };
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t) + 100);
      for (int step = 0; step < kSteps; ++step) {
        actions[random() % actions.size()](t, ids[random() % ids.size()], random);
      }
      ++finished;
    });
  }
  join_or_abort(threads, finished);
  // Still whole: every session answers and closes.
  for (const auto& id : ids) {
    EXPECT_TRUE(core->viewers().session_buffer(id));
    core->close_session(id);
  }
  EXPECT_TRUE(eventually([&] { return core->list_sessions().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Core, LockOrder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Keeper" : "Host"; });

}  // namespace
}  // namespace core_test
