// A real headless host serving: its state file, its sessions' survival when
// it is killed or stopped by the service manager, and what the control
// socket's leaving operations do to them.
#include <sys/stat.h>

#include "host/host_main/host_fixture.hpp"

namespace host_test {
namespace {

using namespace std::chrono_literals;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

using Serve = HostFixture;

TEST_F(Serve, AFreshHostKeepsItsStateFileToThisUser) {
  auto& host = start_host({"--host"});
  ASSERT_TRUE(eventually([&] { return serving_pid() == static_cast<std::uint32_t>(host.pid()); }));
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(data_dir() / "quorvane.json"), 0600u);
  const auto state = nlohmann::json::parse(read_text(data_dir() / "quorvane.json"));
  EXPECT_TRUE(state.contains("host") && state.contains("settings")) << state.dump();
  ASSERT_TRUE(stop_host());
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(Serve, AStateFileThatCannotBeWrittenEndsTheStart) {
  // The data directory's place is taken by a file.
  std::ofstream(data_dir()) << "not a folder";
  auto& host = start_host({"--host"});
  EXPECT_EQ(host.wait_exit(), 1);
  EXPECT_NE(log().find("[host] (t=main) could not start: "), std::string::npos) << log();
  EXPECT_FALSE(serving_pid());
}

TEST_F(Serve, AKilledHostsSessionsAreAdoptedWholeByTheNextHost) {
  seed(3);
  start_host({"--host"});
  ASSERT_TRUE(eventually_adopted(1)) << log();
  kill_and_replace({"--host"}, 2);
  check_rings_whole();
}

TEST_F(Serve, TheServiceManagersStopHandsTheSessionsToTheNextHost) {
  seed(2);
  auto& first = start_host({"--host", "--service"});
  ASSERT_TRUE(eventually_adopted(1)) << log();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_NE(log().find("SIGTERM: handing the terminals over and exiting"), std::string::npos);
  // The hand-off reached the keeper before the host was gone.
  EXPECT_NE(sync_log().find("app pid=" + std::to_string(first.pid()) + " left (handoff)"),
            std::string::npos)
      << sync_log();
  start_host({"--host"});
  ASSERT_TRUE(eventually_adopted(2)) << log();
  check_rings_whole();
}

// "stop" and "takeover" from the control socket: the host leaves with status
// 0, and the sessions end with it or go on in the keeper.
struct Leaving {
  const char* name;
  const char* op;
  nlohmann::json args;
  bool sessions_survive;
  friend void PrintTo(const Leaving& row, std::ostream* out) { *out << row.name; }
};

class LeavingOps : public HostFixture, public ::testing::WithParamInterface<Leaving> {};

TEST_P(LeavingOps, EndOrHandOverTheSessions) {
  const Leaving& row = GetParam();
  seed(1);
  auto& host = start_host({"--host"});
  ASSERT_TRUE(eventually_adopted(1)) << log();
  ASSERT_TRUE(eventually([&] { return serving_pid() == static_cast<std::uint32_t>(host.pid()); }));
  ASSERT_TRUE(call(row.op, row.args));
  EXPECT_EQ(host.wait_exit(), 0);
  const auto shell = static_cast<std::int32_t>(seeded_.front().pid);
  const auto keeper = static_cast<std::int32_t>(keeper_pid_);
  if (row.sessions_survive) {
    EXPECT_TRUE(test_support::wait_for_log_line(
        runtime_.sync_log(), "app pid=" + std::to_string(host.pid()) + " left (handoff)"));
    EXPECT_TRUE(security::imp::process_alive(shell));
    EXPECT_TRUE(security::imp::process_alive(keeper));
  } else {
    EXPECT_TRUE(security::imp::wait_for_exit(shell, 30s));
    EXPECT_TRUE(security::imp::wait_for_exit(keeper, 30s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ops, LeavingOps,
    ::testing::Values(Leaving{"Stop", "stop", nlohmann::json::object(), false},
                      Leaving{
                          "TakeoverFromThisSession", "takeover", {{"sessionId", nullptr}}, true},
                      Leaving{"TakeoverFromAnotherSession", "takeover", {{"sessionId", 3}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host_test
