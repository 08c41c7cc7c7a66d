// A session thread that fails ends alone: the keeper's server in this test
// process, so a failure that ended the process would end the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "keeper/server.hpp"
#include "keeper_harness.hpp"

namespace keeper::testing {
namespace {

class KeeperSessionThreads : public ::testing::Test {
 protected:
  ~KeeperSessionThreads() override {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  }

  // Starts a session and remembers its process, killed at the end.
  std::shared_ptr<InputQueue> start(const std::string& id, std::vector<std::string> argv) {
    auto spawned = host_->install_session(spawn_message(1, id, std::move(argv)));
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error());
    if (!spawned || !*spawned) return nullptr;
    pids_.push_back(static_cast<pid_t>(**spawned));
    return host_->lock()->sessions.at(id).input;
  }

  // Waits until the session's kept output holds `text`.
  bool wait_ring(const std::string& id, std::string_view text) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      if (host_->lock()->sessions.at(id).ring.replay().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  PrivateDirs dirs_;
  std::shared_ptr<server::Host> host_ = std::make_shared<server::Host>();
  std::vector<pid_t> pids_;
};

TEST_F(KeeperSessionThreads, AThrowingThreadLeavesTheKeeperAndOtherSessionsRunning) {
  host_->session_thread_hook = [](const std::string& thread) {
    if (thread == "reader-doomed") throw std::runtime_error("injected fault");
  };
  auto doomed = start("doomed", {"/bin/sh", "-c", "read line; exit 5"});
  auto other = start("other", {"/bin/sh"});
  ASSERT_TRUE(doomed && other);
  EXPECT_TRUE(
      dirs_.wait_for_log("thread reader-doomed ended by an exception: injected fault", 10s));

  // The other session still answers.
  other->offer("echo pong-$((40+2))\r");
  EXPECT_TRUE(wait_ring("other", "pong-42"));

  // The failed session's writer and waiter still serve it: its input
  // reaches the shell, and its end is recorded.
  doomed->offer("\r");
  std::optional<std::uint32_t> code;
  for (auto deadline = Clock::now() + 10s; !code && Clock::now() < deadline;) {
    code = host_->lock()->sessions.at("doomed").exit_code;
    if (!code) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(code, 5u);
}

TEST_F(KeeperSessionThreads, APoisonedHostStateEndsOnlyTheThreadsThatMeetIt) {
  auto input = start("s", {"/bin/sh", "-c", "read line; echo \"got $line\""});
  ASSERT_TRUE(input);
  // A holder of "host state" fails: the lock is poisoned for good.
  try {
    auto state = host_->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // The shell's output and its end each meet the poisoned lock.
  input->offer("go\r");
  EXPECT_TRUE(
      dirs_.wait_for_log("thread reader-s ended by an exception: host state poisoned", 10s));
  EXPECT_TRUE(
      dirs_.wait_for_log("thread waiter-s ended by an exception: host state poisoned", 10s));
  // This process, the keeper here, is still running to say so.
  EXPECT_EQ(dirs_.log_text().find("terminate"), std::string::npos);
}

}  // namespace
}  // namespace keeper::testing
