// Real hosts: `quorvane --host` processes on a private runtime directory,
// data directory and home, claiming the control socket from one another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/private_env.hpp"
#include "cli/run_exe.hpp"
#include "host/host/owner.hpp"
#include "host/host_main/host_process.hpp"
#include "shared/codec/codec.hpp"
#include "shared/control/client.hpp"
#include "shared/store/state.hpp"

namespace {

using namespace std::chrono_literals;
using host_test::eventually;
using host_test::HostProcess;

class HostExe : public ::testing::Test {
 protected:
  cli_test::PrivateEnv env_;
  void SetUp() override { env_.unset("LOCALAPPDATA"); }

  std::filesystem::path log_path() const {
    return env_.home() / ".local" / "share" / "com.quorvane.desktop" / "logs" / "headless.log";
  }
  std::string log() const { return cli_test::read_text(log_path()); }
  bool logged(const std::string& part) const { return log().find(part) != std::string::npos; }

  // Whether the control socket's owner answers with this pid.
  static bool serves(const HostProcess& host) {
    auto owner = host::find_host_owner();
    return owner && owner->pid == static_cast<std::uint32_t>(host.pid());
  }
  // A start that is expected to leave: its exit status (none when it still
  // runs after the bound) and what it said on the standard error it was
  // started with.
  struct Left {
    std::optional<int> code;
    std::string said;
  };
  static Left start_expecting_it_to_leave(const std::vector<std::string>& words) {
    int error[2];
    if (::pipe2(error, O_CLOEXEC | O_NONBLOCK) != 0) return {};
    Left left;
    {
      HostProcess host(words, error[1]);
      ::close(error[1]);
      left.code = host.wait_exit(60s);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(error[0], buffer, sizeof buffer)) > 0;) {
      left.said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(error[0]);
    return left;
  }
  static bool stop() {
    auto connected = control::client::connect_control(5s);
    if (!connected.ok()) return false;
    auto answer = (*connected).call("stop", nlohmann::json::object(), 5s);
    return answer.ok();
  }
};

TEST_F(HostExe, ASecondHostAsksTheFirstAndLeaves) {
  HostProcess first({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(first); }));
  HostProcess second({"--host"});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(serves(first));
  EXPECT_TRUE(logged("pid " + std::to_string(first.pid()) + " owns the host after "));
  EXPECT_TRUE(
      logged("[headless] (t=main) headless host started pid=" + std::to_string(first.pid()) +
             " session=? sid=? integrity=? LOCALAPPDATA=? USERPROFILE=? app_data_dir=" +
             env_.data_dir().native() + " args=[\"" QUORVANE_EXE "\", \"--host\"]\n"));
  EXPECT_TRUE(logged(
      "quorvane-ctl is held (Held { owner: Some(Owner { pid: " + std::to_string(first.pid()) +
      ", same_session: true, legacy_ui: false }) }); Interactive start: GiveUp"));
  EXPECT_TRUE(logged("another instance owns the host; this start leaves it be"));
  EXPECT_TRUE(logged("headless start: exiting"));

  ASSERT_TRUE(stop());
  EXPECT_EQ(first.wait_exit(), 0);
  // The log holds paths and commands: this user's alone.
  struct stat info {};
  ASSERT_EQ(::stat(log_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HostExe, AKilledHostIsReplacedByTheNextStart) {
  HostProcess first({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(first); }));
  first.signal(SIGKILL);
  EXPECT_EQ(first.wait_exit(), -SIGKILL);
  HostProcess second({"--headless"});
  ASSERT_TRUE(eventually([&] { return serves(second); }));
  EXPECT_TRUE(logged("pid " + std::to_string(second.pid()) + " owns the host after "));
  ASSERT_TRUE(stop());
  EXPECT_EQ(second.wait_exit(), 0);
}

TEST_F(HostExe, ReplaceTakesOverFromTheRunningHost) {
  HostProcess first({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(first); }));
  HostProcess second({"--replace", "--host"});
  EXPECT_EQ(first.wait_exit(), 0);
  ASSERT_TRUE(eventually([&] { return serves(second); }));
  EXPECT_TRUE(logged("asked to take over (this is session None): HandOff"));
  EXPECT_TRUE(logged("a host in this session is taking over; handing the sessions to it"));
  ASSERT_TRUE(stop());
  EXPECT_EQ(second.wait_exit(), 0);
}

// A host that holds the control socket but answers nothing (stopped here)
// is ended through the keeper, and the replacing host takes its terminals.
TEST_F(HostExe, ReplaceTakesOverFromAHostThatDoesNotAnswer) {
  HostProcess first({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(first); }));
  const auto made = cli_test::run_exe_with({"new", "-d", "--", "sleep", "600"});
  ASSERT_EQ(made.code, 0) << made.err;
  first.signal(SIGSTOP);
  HostProcess second({"--replace", "--host"});
  EXPECT_EQ(first.wait_exit(120s), -SIGKILL);
  ASSERT_TRUE(eventually([&] { return serves(second); }));
  const std::string sync_log = cli_test::read_text(env_.root() / "quorvane-sync.log");
  EXPECT_NE(sync_log.find("app connected pid=" + std::to_string(second.pid())), std::string::npos)
      << sync_log;
  EXPECT_NE(sync_log.find(") restored id=" + made.out.substr(0, made.out.size() - 1)),
            std::string::npos)
      << sync_log;
  ASSERT_TRUE(stop());
  EXPECT_EQ(second.wait_exit(), 0);
}

TEST_F(HostExe, ReplaceWithNothingToReplaceStartsTheHost) {
  HostProcess host({"--replace", "--host"});
  ASSERT_TRUE(eventually([&] { return serves(host); }));
  // Logged before the host took its log role: in the sync log only.
  const std::string sync_log = cli_test::read_text(env_.root() / "quorvane-sync.log");
  EXPECT_NE(sync_log.find(") no terminal keeper is running"), std::string::npos) << sync_log;
  ASSERT_TRUE(stop());
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(HostExe, TheServiceManagersStopHandsOverAndEnds) {
  HostProcess host({"--host", "--service"});
  ASSERT_TRUE(eventually([&] { return serves(host); }));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(logged("SIGTERM: handing the terminals over and exiting"));
}

// A start that cannot read its state file says why on the standard error it
// was started with, not only in its log; one that serves lets go of that
// stream, so a caller reading it sees its end.
TEST_F(HostExe, AStartThatFailsSaysWhyWhereItWasStarted) {
  const auto state = env_.state_file();
  std::filesystem::create_directories(state.parent_path());
  struct Case {
    void (*make)(const std::filesystem::path&);
    std::string said;
  } cases[] = {
      {[](const auto& path) { std::filesystem::create_directory(path); }, ": Is a directory"},
      {[](const auto& path) { ::mkfifo(path.c_str(), 0600); }, " is not a regular file"},
  };
  for (const auto& c : cases) {
    c.make(state);
    const auto ran = cli_test::run_exe_with({"--host"});
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(ran.err.starts_with("quorvane: the host could not start: ")) << ran.err;
    EXPECT_NE(ran.err.find(state.native() + c.said + "\n"), std::string::npos) << ran.err;
    std::filesystem::remove(state);
  }
  // A host that serves: its standard error ends while it runs on.
  int error[2];
  ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
  HostProcess host({"--host"}, error[1]);
  ::close(error[1]);
  ASSERT_TRUE(eventually([&] { return serves(host); }));
  pollfd ended{error[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, 30'000), 1) << "the host still holds its standard error";
  char byte = 0;
  EXPECT_EQ(::read(error[0], &byte, 1), 0) << "the stream ends without a word";
  ::close(error[0]);
  EXPECT_FALSE(host.wait_exit(0s));
  ASSERT_TRUE(stop());
  EXPECT_EQ(host.wait_exit(), 0);
}

// Another login of the same user without the usual runtime folder (ssh
// without a login manager, `su -`, cron): another control socket, the same
// data folder. The second host must not touch the first one's terminals,
// runnable copy or state file: it names the host that holds the folder and
// leaves, and the first serves on.
TEST_F(HostExe, ASecondHostOnTheSameDataFolderNamesTheHolderAndLeaves) {
  HostProcess first({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(first); }));
  const auto runtime = env_.root() / "other-runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const auto* was = std::getenv("XDG_RUNTIME_DIR");
  const std::string first_runtime = was ? was : "";
  env_.set("XDG_RUNTIME_DIR", runtime);
  const Left second = start_expecting_it_to_leave({"--host"});
  env_.set("XDG_RUNTIME_DIR", first_runtime);
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.said.find("another host (pid " + std::to_string(first.pid()) +
                             ") is using the data folder " + env_.data_dir().native()),
            std::string::npos)
      << second.said;
  EXPECT_TRUE(serves(first));
  ASSERT_TRUE(stop());
  EXPECT_EQ(first.wait_exit(), 0);
}

// A private runtime folder another user made first (or one open to others)
// leaves the host without sockets and without a keeper: it leaves at once
// and says what to do, rather than running where nobody can reach it.
TEST_F(HostExe, ASquattedPrivateFolderEndsTheStartWithWhatToDo) {
  const auto* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const auto squatted = std::filesystem::path(runtime) / ("quorvane-" + std::to_string(::getuid()));
  std::filesystem::create_directories(squatted);
  ::chmod(squatted.c_str(), 0755);
  const Left left = start_expecting_it_to_leave({"--host"});
  EXPECT_EQ(left.code, 1);
  EXPECT_NE(left.said.find(squatted.native() + " is not this user's private directory; remove it, "
                                               "or set XDG_RUNTIME_DIR"),
            std::string::npos)
      << left.said;
}

// Every folder a host makes for itself (its support folder, its log folder,
// the runnable copies, its data folder) is private to the user.
TEST_F(HostExe, TheFoldersAHostMakesArePrivate) {
  HostProcess host({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(host); }));
  const auto support = env_.home() / ".local" / "share" / "com.quorvane.desktop";
  std::vector<std::filesystem::path> folders{support, env_.data_dir()};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(support)) {
    if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
  }
  EXPECT_GE(folders.size(), 3u);
  for (const auto& folder : folders) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }
  ASSERT_TRUE(stop());
  EXPECT_EQ(host.wait_exit(), 0);
}

// "devices.list" answers as the snapshot does: whether a device is bound to
// an account and what it views are worked out now, not read from what was
// last stored, and the bridges' statuses are there.
TEST_F(HostExe, DevicesListAnswersFromTheSnapshot) {
  store::StoredState state = store::StoredState::fresh();
  store::StoredDevice phone;
  phone.device.id = "phone";
  phone.device.name = "Phone";
  phone.device.viewing_session_ids = {"a-session-long-gone"};
  phone.device.account_bound = false;
  phone.account = "account-1";
  state.devices.push_back(phone);
  std::filesystem::create_directories(env_.data_dir());
  std::ofstream(env_.state_file()) << codec::to_pretty(state);
  HostProcess host({"--host"});
  ASSERT_TRUE(eventually([&] { return serves(host); }));
  auto connected = control::client::connect_control(5s);
  ASSERT_TRUE(connected.ok());
  auto listed = (*connected).call("devices.list", nlohmann::json::object(), 5s);
  ASSERT_TRUE(listed.ok());
  const nlohmann::json answer = *listed;
  ASSERT_EQ(answer["devices"].size(), 1u) << answer.dump();
  const nlohmann::json& device = answer["devices"][0];
  EXPECT_EQ(device["id"], "phone");
  EXPECT_EQ(device["accountBound"], true) << answer.dump();
  EXPECT_FALSE(device.contains("viewingSessionIds")) << "it views nothing: " << answer.dump();
  EXPECT_TRUE(answer["portBridgeStatus"].is_object()) << answer.dump();
  ASSERT_TRUE(stop());
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
