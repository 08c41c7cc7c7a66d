// The locks and channels of Core under contention: many threads spawn, type
// into, flood, resize, read and close sessions at once, each other's as well
// as their own, in the keeper or in the host. A wrong lock order or a sender
// left waiting on a full channel shows as a run that never ends; the run is
// bounded in seconds and aborts with a message instead of hanging.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core_fixture.hpp"

namespace core_test {
namespace {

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
          core->session_buffer(id);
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
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (finished < kThreads) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%d of %d threads still running: a deadlock\n", kThreads - finished,
                   kThreads);
      std::abort();
    }
    std::this_thread::sleep_for(50ms);
  }
  for (auto& thread : threads) thread.join();
  for (const auto& id : open) core->close_session(id);
  EXPECT_EQ(spawned.load(), kThreads * kRounds);
  EXPECT_TRUE(eventually([&] { return core->list_sessions().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Core, LockOrder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Keeper" : "Host"; });

}  // namespace
}  // namespace core_test
