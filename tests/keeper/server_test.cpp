// The keeper's server object in this test process, on a manual clock: the
// timers of kills and the refusal of a welcome too large to send.
#include "keeper/server.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <thread>

#include "keeper_harness.hpp"
#include "support/manual_clock.hpp"

namespace keeper::testing {
namespace {

int thread_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

class KeeperServer : public ::testing::Test {
 protected:
  KeeperServer() {
    // An application is attached (a queue nobody reads), so a watchdog tick
    // does nothing but its timers.
    auto queue = std::make_shared<FrameQueue>(FrameQueue::default_limit, nullptr, nullptr);
    host_->lock()->app = std::make_shared<FrameQueue::Sender>(queue);
  }
  ~KeeperServer() override {
    for (pid_t pid : pids_) ::kill(-pid, SIGKILL);
  }

  bool wait_until(const std::function<bool(server::State&)>& done) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      if (done(*host_->lock())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  PrivateDirs dirs_;
  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  std::shared_ptr<server::Host> host_ = std::make_shared<server::Host>(clock_);
  std::vector<pid_t> pids_;
};

// A program that ignores the hang-up is killed after the grace, on the
// keeper's clock, by one timer however many kills arrive.
TEST_F(KeeperServer, OnePendingKillPerSession) {
  auto spawned = host_->install_session(spawn_message(
      1, "stubborn", {"/bin/sh", "-c", "trap '' HUP; echo ready; while :; do sleep 1; done"}));
  ASSERT_TRUE(spawned && *spawned) << (spawned ? "" : spawned.error());
  const auto pid = static_cast<pid_t>(**spawned);
  pids_.push_back(pid);
  ASSERT_TRUE(wait_until([](server::State& state) {
    return state.sessions.at("stubborn").ring.replay().find("ready") != std::string::npos;
  }));

  const int threads = thread_count();
  for (int i = 0; i < 20000; ++i) {
    host_->on_app_frame(
        nullptr, keeper_protocol::Frame(keeper_protocol::Control(control::Kill{"stubborn"})));
  }
  EXPECT_LE(thread_count(), threads + 1);  // (a sanitizer's own thread may come)

  clock_->advance(server::kill_grace - 1ms);
  host_->watchdog_tick();
  EXPECT_EQ(::kill(pid, 0), 0) << "killed before its grace";
  EXPECT_FALSE(host_->lock()->sessions.at("stubborn").exit_code);

  clock_->advance(1ms);
  host_->watchdog_tick();
  ASSERT_TRUE(wait_until(
      [](server::State& state) { return state.sessions.at("stubborn").exit_code.has_value(); }));
  EXPECT_EQ(*host_->lock()->sessions.at("stubborn").exit_code, 128u + SIGKILL);
}

// Sessions whose metadata adds up past the frame limit: the welcome is not
// sent, and the client is told why.
TEST_F(KeeperServer, AWelcomePastTheFrameLimitIsRefusedWithItsReason) {
  {
    auto state = host_->lock();
    // Control bytes take six in JSON: 64 KiB of them, 384 KiB in a welcome.
    const std::string meta(server::max_meta_bytes, '\x01');
    for (int i = 0; i < 200; ++i) {
      auto& session =
          state->sessions
              .emplace("session-" + std::to_string(i), server::HostSession(ring::Ring({0, 80, 24})))
              .first->second;
      session.meta = meta;
    }
    auto frame = host_->welcome_frame(*state);
    ASSERT_FALSE(frame);
    EXPECT_NE(frame.error().find("the terminal keeper holds 200 session(s) whose welcome of "),
              std::string::npos)
        << frame.error();
    EXPECT_NE(frame.error().find(" bytes is over the frame limit of 67108864 bytes"),
              std::string::npos)
        << frame.error();

    auto queue = std::make_shared<FrameQueue>(FrameQueue::default_limit, nullptr, nullptr);
    FrameQueue::Sender sender(queue);
    server::Host::refuse(sender, frame.error());
    auto batch = queue->take();
    ASSERT_EQ(batch.frames.size(), 1u);
    keeper_protocol::FrameReader reader;
    reader.put(batch.frames[0]);
    ASSERT_TRUE(reader.done());
    auto refusal = reader.take();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(std::get<keeper_protocol::Control>(*refusal),
              keeper_protocol::Control(control::Spawned{0, std::nullopt, frame.error()}));

    // 170 of them fit.
    while (state->sessions.size() > 170) state->sessions.erase(state->sessions.begin());
    EXPECT_TRUE(host_->welcome_frame(*state));
  }
  EXPECT_TRUE(
      dirs_.wait_for_log("bytes is over the frame limit of 67108864 bytes; the connection "
                         "is refused"));
}

}  // namespace
}  // namespace keeper::testing
