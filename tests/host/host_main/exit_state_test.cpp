// The exit state and the entry's small decisions.
#include "host/host_main/exit_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/host_main/run.hpp"

namespace {

using host_main::HostMode;

TEST(ExitState, ARequestFromAnotherThreadEndsTheWait) {
  host_main::ExitState state;
  EXPECT_FALSE(state.requested());
  // The request may land before or during the wait, and the test holds for either order.
  std::thread asker([&] { state.request(); });
  state.wait();
  asker.join();
  EXPECT_TRUE(state.requested());
  state.wait();  // returns at once once requested
}

// With no other thread to wake it, a wait that relied on a notification alone would hang here.
TEST(ExitState, ARequestBeforeTheWaitIsNotLost) {
  host_main::ExitState state;
  state.request();
  state.wait();
  EXPECT_TRUE(state.requested());
}

TEST(HostMode, AHostFlagWinsOverReplace) {
  struct Case {
    std::vector<std::string> words;
    HostMode mode;
  };
  // Order does not matter: "--replace" before or after a host flag still gives host. "--replaced"
  // gives none, so a mere prefix match is not enough.
  const std::vector<Case> cases = {
      {{"quorvane", "--host"}, HostMode::host},
      {{"quorvane", "--replace", "--host"}, HostMode::host},
      {{"quorvane", "--headless", "--replace"}, HostMode::host},
      {{"quorvane", "-EmBedding"}, HostMode::host},
      {{"quorvane", "--replace"}, HostMode::replace_alone},
      {{"quorvane"}, HostMode::none},
      {{"quorvane", "--replaced"}, HostMode::none},
  };
  for (const auto& c : cases) {
    // The cases are const while argv needs writable char pointers, hence the copy. The pointers
    // lead into these strings, so words must not change while argv is in use.
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    EXPECT_EQ(host_main::host_mode_from_args(argv), c.mode) << words.back();
  }
}

TEST(StartFailed, AnotherInstanceLeavesQuietlyAnythingElseFails) {
  EXPECT_EQ(host_main::start_failed({true, {}}), 0);
  EXPECT_EQ(host_main::start_failed({false, "could not find the app data directory"}), 1);
}

}  // namespace
