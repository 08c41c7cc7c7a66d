#include "platform/pty/pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace platform::pty {
namespace {

using namespace std::chrono_literals;

// Everything the terminal shows until `marker` appears (or 5 s pass).
std::string read_until(int master, std::string_view marker) {
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

Command shell(std::string script) {
  return Command{{"sh", "-c", std::move(script)}, {{"PATH", "/usr/bin:/bin"}}, std::nullopt};
}

TEST(Pty, RunsACommandWithExactlyItsEnvironmentSizeAndFolder) {
  auto pair = open({100, 30});
  ASSERT_TRUE(pair.ok()) << pair.error();
  // A descriptor without close-on-exec must still not reach the child. (The
  // shell's descriptors are listed with no pipe: while a pipeline starts,
  // the shell itself holds its pipe's ends.)
  int leaked = ::dup(pair->master.get());
  ASSERT_GE(leaked, 3);
  Command command = shell("stty size; echo \"[$FOO|$HOME]\"; pwd; ls -m /proc/$$/fd; echo END");
  command.env.emplace_back("FOO", "first");
  command.env.emplace_back("FOO", "bar");
  command.cwd = "/tmp";
  auto child = spawn(command, pair->slave.get());
  ::close(leaked);
  ASSERT_TRUE(child.ok()) << child.error();
  pair->slave.reset();
  std::string out = read_until(pair->master.get(), "END");
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  EXPECT_NE(out.find("[bar|]"), std::string::npos) << out;
  EXPECT_NE(out.find("/tmp"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n0, 1, 2\r\nEND"), std::string::npos) << out;
  EXPECT_EQ(child->wait(), 0);
}

TEST(Pty, ReportsWhatCannotStart) {
  auto pair = open({80, 24});
  ASSERT_TRUE(pair.ok());
  auto missing =
      spawn(Command{{"no-such-program-here"}, {{"PATH", "/bin"}}, std::nullopt}, pair->slave.get());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "could not find no-such-program-here on the PATH");
  Command bad_folder = shell("true");
  bad_folder.cwd = "/no/such/folder";
  auto folder = spawn(bad_folder, pair->slave.get());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "could not enter /no/such/folder: No such file or directory");
  auto not_executable = spawn(Command{{"/etc/passwd"}, {}, std::nullopt}, pair->slave.get());
  ASSERT_FALSE(not_executable.ok());
  EXPECT_EQ(not_executable.error(), "could not start /etc/passwd: Permission denied");
  EXPECT_FALSE(spawn(Command{}, pair->slave.get()).ok());
}

TEST(Pty, ExitCodesAndHangUp) {
  auto pair = open({80, 24});
  ASSERT_TRUE(pair.ok());
  auto code = spawn(shell("exit 7"), pair->slave.get());
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code->wait(), 7);
  EXPECT_FALSE(code->signal(SIGTERM));  // reaped: never signalled again

  auto sleeper = spawn(shell("echo READY; exec sleep 30"), pair->slave.get());
  ASSERT_TRUE(sleeper.ok());
  read_until(pair->master.get(), "READY");
  sleeper->hang_up(10s);
  EXPECT_EQ(sleeper->wait(), 128 + SIGHUP);

  // A program that ignores the hang-up is killed after the grace.
  auto stubborn = spawn(shell("trap '' HUP; echo READY; sleep 30; echo LATE"), pair->slave.get());
  ASSERT_TRUE(stubborn.ok());
  read_until(pair->master.get(), "READY");
  auto start = std::chrono::steady_clock::now();
  stubborn->hang_up(200ms);
  EXPECT_EQ(stubborn->wait(), 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Pty, DescriptorsAreCloseOnExec) {
  auto pair = open({80, 24});
  ASSERT_TRUE(pair.ok());
  EXPECT_TRUE(::fcntl(pair->master.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pair->slave.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(resize(pair->master.get(), {132, 43}));
}

// The foreground process group of the terminal that `leader` leads, as the
// kernel reports it; none while it is the leader's own.
std::optional<pid_t> foreground_job(pid_t leader) {
  std::ifstream in("/proc/" + std::to_string(leader) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state, ppid, group, session, tty;
  pid_t foreground = 0;
  fields >> state >> ppid >> group >> session >> tty >> foreground;
  if (foreground <= 0 || foreground == leader) return std::nullopt;
  return foreground;
}

// An interactive shell running a command from its prompt hook takes the
// terminal back before it leaves on a hang-up, and tells that job nothing:
// the hang-up reaches the terminal's foreground job too, so closing the
// terminal ends the command as it ends the shell.
TEST(Pty, AHangUpReachesTheForegroundJobOfAShellThatKeepsItQuiet) {
  auto pair = open({80, 24});
  ASSERT_TRUE(pair.ok());
  Command interactive{{"bash", "--norc", "--noprofile", "-i"},
                      {{"PATH", "/usr/bin:/bin"},
                       {"HOME", "/nonexistent"},
                       {"PS1", "$ "},
                       {"PROMPT_COMMAND", "eval \"$LAUNCH\""},
                       {"LAUNCH", "unset LAUNCH; sleep 300"}},
                      std::nullopt};
  auto bash = spawn(interactive, pair->slave.get());
  ASSERT_TRUE(bash.ok()) << bash.error();
  pair->slave.reset();
  // The job counts once its leader runs the command: between the fork and
  // the exec the shell's own handler still holds the hang-up, and the exec
  // forgets it, as it would in any terminal.
  std::optional<pid_t> job;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto command_of = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  while (!((job = foreground_job(bash->pid())) && command_of(*job) == "sleep") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(job && command_of(*job) == "sleep") << "the shell never started its command";
  bash->hang_up(10s);
  EXPECT_EQ(bash->wait(), 128 + SIGHUP);
  bool job_ended = false;
  while (!job_ended && std::chrono::steady_clock::now() < deadline + 30s) {
    job_ended = ::kill(-*job, 0) != 0 && errno == ESRCH;
    if (!job_ended) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(job_ended) << "the job of process group " << *job << " outlived its terminal";
  if (!job_ended) ::kill(-*job, SIGKILL);
}

}  // namespace
}  // namespace platform::pty
