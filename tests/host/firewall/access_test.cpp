// The firewall cell: what it answers before and after a refresh, when the
// prompt shows, and a monitor that has nothing to watch.
#include "host/firewall/access.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "shared/codec/codec.hpp"
#include "shared/debug/private_tmp.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using models::FirewallState;
using models::FirewallStatus;

// A host whose LAN port and companions the test sets.
struct FakeHost {
  std::uint16_t port = 4242;
  std::vector<fs::path> companions;  // handed out by file name, if regular

  firewall::HostCalls calls() {
    return {.lan_port = [this] { return port; },
            .bundled_binary = [this](std::string_view file, std::string_view,
                                     std::string_view) -> std::optional<fs::path> {
              for (const fs::path& p : companions) {
                if (p.filename() == file) return p;
              }
              return std::nullopt;
            }};
  }
};

TEST(FirewallAccess, SystemVerdictBeforeAndAfterTheFirstRefresh) {
  FakeHost host;
  firewall::Access access(host.calls());
  EXPECT_EQ(codec::to_text(access.status(7000)),
            R"({"state":"unsupported","port":7000,"reachable":true,"prompt":false})");
  access.settle_at_start();
  // Stored now: the port is the LAN port read at the refresh, not the caller's.
  EXPECT_EQ(codec::to_text(access.status(7000)),
            R"({"state":"unsupported","port":4242,"reachable":true,"prompt":false})");
  host.port = 5151;
  access.refresh();
  EXPECT_EQ(access.status(0).port, 5151);
  EXPECT_FALSE(access.dismiss_prompt());
}

TEST(FirewallAccess, RequestingAccessNeedsTheCompanions) {
  FakeHost host;
  firewall::Access access(host.calls());
  auto error = access.request_access();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "Could not locate this app's executables.");

  test_support::TempDir folder("quorvane-fw");
  const fs::path overlay = folder.path() / "iroh-node";
  std::ofstream(overlay) << "#!/bin/sh\n";
  host.companions = {overlay};
  EXPECT_EQ(access.request_access(), std::nullopt);
}

// The prompt rules, seen through verdicts another system could give.
TEST(FirewallAccess, PromptShowsOnlyForABlockedStartAndWhileUnreachable) {
  struct Row {
    FirewallStatus at_start;
    FirewallStatus later;  // none refreshed when equal to at_start
    bool prompt_at_start;
    bool prompt_later;
  };
  const FirewallStatus blocked{FirewallState::blocked, 1, false, false};
  const FirewallStatus unknown{FirewallState::unknown, 1, false, false};
  const FirewallStatus block_all{FirewallState::block_all, 1, false, false};
  const FirewallStatus allowed{FirewallState::allowed, 1, true, false};
  const Row rows[] = {
      {blocked, blocked, true, true},
      // Reachable hides the prompt; the flag stays for a verdict that blocks again.
      {blocked, allowed, true, false},
      {blocked, unknown, true, true},
      // Only an explicit block at start sets the flag.
      {unknown, blocked, false, false},
      {block_all, block_all, false, false},
      {allowed, blocked, false, false},
  };
  for (const Row& row : rows) {
    FakeHost host;
    FirewallStatus next = row.at_start;
    firewall::Access access(host.calls(),
                            [&](std::uint16_t, const std::vector<fs::path>&) { return next; });
    access.settle_at_start();
    EXPECT_EQ(access.status(9).prompt, row.prompt_at_start);
    next = row.later;
    access.refresh();
    FirewallStatus later = access.status(9);
    EXPECT_EQ(later.state, row.later.state);
    EXPECT_EQ(later.prompt, row.prompt_later);
    EXPECT_EQ(access.dismiss_prompt(), row.prompt_at_start);
    EXPECT_FALSE(access.dismiss_prompt());
    EXPECT_FALSE(access.status(9).prompt);
  }
}

class FirewallMonitor : public test_support::PrivateTmp {};

TEST_F(FirewallMonitor, SaysOnceThatThereIsNothingToWatch) {
  FakeHost host;
  firewall::Access access(host.calls());
  access.settle_at_start();
  access.start_monitor();
  access.start_monitor();
  std::vector<std::string> lines = log_lines();
  auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.ends_with(
        " [remote] (t=" + debug::thread_tag() +
        ") no application firewall on this system: the firewall monitor has nothing to watch");
  });
  EXPECT_EQ(said, 1) << ::testing::PrintToString(lines);
}

}  // namespace
