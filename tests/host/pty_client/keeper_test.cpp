// The link with the real keeper: launched from the runnable copy of the built
// executable, it runs shells that the host spawns, writes to, reads, resizes
// and kills; when the keeper is killed every hosted session ends and writes
// fail, and a new link launches a new keeper from the same copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

#include "host/pty_client/pty_client.hpp"
#include "host/shells/temp_dir.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"
#include "shared/security/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pty_client::PtyClient;

// A keeper whose application leaves with sessions running starts the
// application again: here that is this test binary. Such a start must not run
// the tests, so the keepers inherit this mark and a marked start leaves at once.
constexpr const char* started_by_keeper = "QUORVANE_TEST_STARTED_BY_KEEPER";
const bool leave_when_started_by_keeper = [] {
  if (std::getenv(started_by_keeper) != nullptr) std::_Exit(0);
  return true;
}();

// Whether `pid` has left the process table (a zombie still shows in it)
// within ten seconds, without this process waiting for it.
bool gone_from_the_process_table(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    if (!fs::exists(stat)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads a session's output on its own thread. The thread is left to end with
// the session, so a failed check never waits on a session that still runs.
class Output {
 public:
  explicit Output(pty_client::ChannelReader reader) : state_(std::make_shared<State>()) {
    std::thread([state = state_, reader = std::move(reader)]() mutable {
      char buffer[4096];
      for (;;) {
        const std::size_t got = reader.read(buffer, sizeof buffer);
        std::lock_guard lock(state->mutex);
        if (got == 0) {
          state->ended = true;
          state->changed.notify_all();
          return;
        }
        state->text.append(buffer, got);
        state->changed.notify_all();
      }
    }).detach();
  }

  bool shows(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit,
                                    [&] { return state_->text.find(needle) != std::string::npos; });
  }
  bool ends(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->ended; });
  }
  std::string text() {
    std::lock_guard lock(state_->mutex);
    return state_->text;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
  };
  std::shared_ptr<State> state_;
};

class RealKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv(started_by_keeper, "1", 1);
    // The keeper is launched from a private copy of the build: other test
    // executables running beside this one place hard links to the build
    // itself, and each link or unlink changes its status time, which the
    // copy the launch makes takes for a change of the executable.
    fs::create_directories(build().parent_path());
    fs::copy_file(QUORVANE_EXE, build());
  }
  void TearDown() override {
    for (pid_t pid : keepers_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv(started_by_keeper);
  }

  // Waits until the keeper's log (the sync log in TMPDIR) holds `text`.
  bool wait_for_log(std::string_view text) {
    const auto file = dir_.path() / "quorvane-sync.log";
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;) {
      std::ifstream in(file);
      std::string all(std::istreambuf_iterator<char>(in), {});
      if (all.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::shared_ptr<PtyClient> link() {
    auto client = PtyClient::connect_or_launch(false, [&] {
      return base::Result<PtyClient::LaunchFrom>(PtyClient::LaunchFrom{build(), copies()});
    });
    if (!client) {
      ADD_FAILURE() << client.error();
      return nullptr;
    }
    keepers_.push_back(static_cast<pid_t>((*client)->keeper_pid()));
    return *client;
  }

  fs::path build() const { return dir_ / "build/quorvane"; }
  fs::path copies() const { return dir_ / "data/com.quorvane.desktop/host"; }

  static shells::Command shell() {
    shells::Command command;
    command.argv = {"/bin/sh"};
    command.env = {{"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}, {"TERM", "dumb"}};
    command.cwd = "/";
    return command;
  }

  test_pty::TempDir dir_;
  std::vector<pid_t> keepers_;
};

TEST_F(RealKeeper, SessionsLiveInTheKeeperUntilItDies) {
  auto client = link();
  ASSERT_TRUE(client);
  // The keeper runs from this build's copy.
  auto target = host_files::host_copy_target(build(), copies());
  ASSERT_TRUE(target);
  EXPECT_EQ(host_files::exe_path_key(client->link().host_exe),
            host_files::exe_path_key(target->exe));
  EXPECT_TRUE(host_files::copy_is_current(target->exe, build(), target->length));
  struct stat copy_before {};
  ASSERT_EQ(::stat(target->exe.c_str(), &copy_before), 0);

  auto one = client->spawn("s-one", shell(), {24, 80, 0, 0}, "meta one");
  ASSERT_TRUE(one) << one.error();
  auto two = client->spawn("s-two", shell(), {24, 80, 0, 0}, "meta two");
  ASSERT_TRUE(two) << two.error();
  EXPECT_TRUE(one->pid && two->pid && *one->pid != *two->pid);
  ASSERT_TRUE(one->resize_hook);
  std::mutex sizes_mutex;
  std::vector<std::pair<int, int>> sizes;
  one->resize_hook->set([&](std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(sizes_mutex);
    sizes.emplace_back(cols, rows);
  });
  auto one_reader = one->master.try_clone_reader();
  auto two_reader = two->master.try_clone_reader();
  ASSERT_TRUE(one_reader && two_reader);
  Output one_out(std::move(*one_reader));
  Output two_out(std::move(*two_reader));

  // Write and read.
  ASSERT_TRUE(one->master.take_writer().write("echo hello-$((40+2))\n"));
  EXPECT_TRUE(one_out.shows("hello-42")) << one_out.text();
  ASSERT_TRUE(two->master.take_writer().write("echo two-$((1+1))\n"));
  EXPECT_TRUE(two_out.shows("two-2")) << two_out.text();

  // Resize: the shell sees the new size, and the keeper's report reaches the hook.
  ASSERT_TRUE(one->master.resize({50, 120, 0, 0}));
  ASSERT_TRUE(one->master.take_writer().write("stty size\n"));
  EXPECT_TRUE(one_out.shows("50 120")) << one_out.text();
  {
    std::lock_guard lock(sizes_mutex);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{120, 50}}));
  }

  // Kill: the session's child ends and its exit code arrives.
  ASSERT_TRUE(one->killer.kill());
  pty_client::RecvStatus status;
  EXPECT_TRUE(one->exit.recv_until(std::chrono::steady_clock::now() + 10s, status))
      << "an exit code";

  // The keeper dies: the other session reads its end, writes fail.
  const pid_t keeper = static_cast<pid_t>(client->keeper_pid());
  ASSERT_EQ(::kill(keeper, SIGKILL), 0);
  EXPECT_TRUE(two_out.ends());
  EXPECT_TRUE(one_out.ends());
  auto write = two->master.take_writer().write("echo nobody\n");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "the terminal keeper is gone");
  EXPECT_FALSE(client->alive());
  // It was this process's child: it is reaped, not left a zombie for as long
  // as the host runs.
  EXPECT_TRUE(gone_from_the_process_table(keeper));
  EXPECT_FALSE(two->exit.recv_until(std::chrono::steady_clock::now() + 5s, status));
  EXPECT_EQ(status, pty_client::RecvStatus::closed);
  EXPECT_EQ(client->spawn("s-three", shell(), {}, "").error(), "the terminal keeper is gone");

  // Linking anew launches a new keeper from the same copy.
  auto again = link();
  ASSERT_TRUE(again);
  EXPECT_NE(again->keeper_pid(), static_cast<std::uint32_t>(keeper));
  EXPECT_TRUE(again->link().sessions.empty());
  struct stat copy_after {};
  ASSERT_EQ(::stat(target->exe.c_str(), &copy_after), 0);
  EXPECT_EQ(copy_after.st_ino, copy_before.st_ino) << "the current copy is reused";
  auto three = again->spawn("s-three", shell(), {24, 80, 0, 0}, "");
  ASSERT_TRUE(three) << three.error();
  auto three_reader = three->master.try_clone_reader();
  ASSERT_TRUE(three_reader);
  Output three_out(std::move(*three_reader));
  ASSERT_TRUE(three->master.take_writer().write("echo three-$((1+2))\n"));
  EXPECT_TRUE(three_out.shows("three-3")) << three_out.text();

  // A clean end: shutdown kills the sessions and the keeper leaves.
  const pid_t second = static_cast<pid_t>(again->shut_down_keeper());
  EXPECT_TRUE(three_out.ends());
  EXPECT_TRUE(security::imp::wait_for_exit(second, 5s));
}

// Other test executables place hard links to the shared build while a keeper
// launches here; each link or unlink changes the build's status time, which
// must not reach the copy the launch makes.
TEST_F(RealKeeper, LinksToTheSharedBuildDoNotDisturbALaunch) {
  std::atomic<bool> launched{false};
  std::thread others([&, alias = dir_ / "alias"] {
    while (!launched.load()) {
      std::error_code ignored;
      fs::create_hard_link(QUORVANE_EXE, alias, ignored);
      fs::remove(alias, ignored);
    }
  });
  auto client = link();
  launched = true;
  others.join();
  ASSERT_TRUE(client);
  const pid_t keeper = static_cast<pid_t>(client->shut_down_keeper());
  EXPECT_TRUE(security::imp::wait_for_exit(keeper, 5s));
}

// A shell started through the keeper with the command the shells module
// builds keeps its hooks on the way: the environment's escape bytes travel in
// the spawn message, and the session's output carries the prompt, command and
// folder reports and a launcher's launched marker.
TEST_F(RealKeeper, HookedShellsReportThroughTheKeeper) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "/bin/bash is not installed";
  const fs::path folder = dir_ / "work dir";
  fs::create_directories(folder);
  shells::HostContext context;
  context.env = {{"HOME", dir_.path().string()}, {"PATH", "/usr/bin:/bin"}};
  auto client = link();
  ASSERT_TRUE(client);

  auto bash = shells::profile("bash", "Bash", "/bin/bash", {"-l"});
  bash.launcher = models::LauncherSpec{"echo launched-$((5+5)); (exit 9)", "bash"};
  auto pty = client->spawn("hooked", shells::command_for(bash, folder.string(), context),
                           {24, 80, 0, 0}, "");
  ASSERT_TRUE(pty) << pty.error();
  auto reader = pty->master.try_clone_reader();
  ASSERT_TRUE(reader);
  Output out(std::move(*reader));
  EXPECT_TRUE(out.shows("launched-10\r\n\x1b]6973;launched;9\x07")) << out.text();
  const std::string prompt = "\x1b]133;D\x07\x1b]133;A\x07\x1b]9;9;" + folder.string() + "\x07";
  EXPECT_TRUE(out.shows(prompt)) << out.text();
  ASSERT_TRUE(pty->master.take_writer().write("echo \"$TERM_PROGRAM-$((3*3))\"\n"));
  EXPECT_TRUE(out.shows("\x1b]633;E;echo \"$TERM_PROGRAM-$((3*3))\"\x07\x1b]133;C\x07"))
      << out.text();
  EXPECT_TRUE(out.shows("Quorvane-9\r\n")) << out.text();

  const pid_t keeper = static_cast<pid_t>(client->shut_down_keeper());
  EXPECT_TRUE(out.ends());
  EXPECT_TRUE(security::imp::wait_for_exit(keeper, 5s));
}

// A second host finds the running keeper and adopts what it holds.
TEST_F(RealKeeper, ANewLinkAdoptsTheSessionsOfTheKeeper) {
  auto first = link();
  ASSERT_TRUE(first);
  auto pty = first->spawn("kept", shell(), {24, 80, 0, 0}, "the meta");
  ASSERT_TRUE(pty) << pty.error();
  ASSERT_TRUE(pty->master.take_writer().write("echo kept-$((6*7))\n"));
  auto reader = pty->master.try_clone_reader();
  ASSERT_TRUE(reader);
  Output out(std::move(*reader));
  ASSERT_TRUE(out.shows("kept-42")) << out.text();
  // This host leaves as an updating host does: it hands the sessions over.
  first->send(keeper_protocol::Control(keeper_protocol::control::HandoffReady{}));
  // The send only queues the frame: the second host comes once the keeper
  // has taken it, as a replacing host comes after the first has handed over.
  ASSERT_TRUE(wait_for_log("app is handing off for an update"));
  auto second = PtyClient::try_connect();
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<PtyClient>>(second))
      << std::get<keeper_pipe::ConnectError>(second).text();
  auto client = std::get<std::shared_ptr<PtyClient>>(second);
  ASSERT_EQ(client->link().sessions.size(), 1u);
  const auto info = client->link().sessions[0];
  EXPECT_EQ(info.id, "kept");
  EXPECT_EQ(info.meta, "the meta");
  auto adopted = client->adopt(info);
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_NE(adopted->second.bytes.find("kept-42"), std::string::npos);
  EXPECT_FALSE(adopted->second.grids.empty());
  auto adopted_reader = adopted->first.master.try_clone_reader();
  ASSERT_TRUE(adopted_reader);
  Output adopted_out(std::move(*adopted_reader));
  ASSERT_TRUE(adopted->first.master.take_writer().write("echo adopted-$((2*3))\n"));
  EXPECT_TRUE(adopted_out.shows("adopted-6")) << adopted_out.text();
  EXPECT_EQ(out.text().find("adopted-6"), std::string::npos)
      << "the old host no longer gets output";

  // The keeper's shutdown ends the sessions and both links.
  const pid_t keeper = static_cast<pid_t>(client->shut_down_keeper());
  EXPECT_TRUE(adopted_out.ends());
  EXPECT_TRUE(out.ends());
  EXPECT_TRUE(security::imp::wait_for_exit(keeper, 5s));
}

}  // namespace
