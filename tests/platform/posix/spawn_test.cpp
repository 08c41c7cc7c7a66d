// Children start clean and their failures come back as values: real
// processes, read through a pipe on their standard output.
#include "platform/posix/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using platform::posix::spawn;
using platform::posix::SpawnOptions;
using platform::posix::Stream;
using platform::posix::UniqueFd;

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell script with its output on a pipe; answers what it printed.
std::string run_shell(const std::string& script, SpawnOptions options = {}) {
  options.argv = {"/bin/sh", "-c", script};
  options.out = Stream::pipe();
  auto started = spawn(options);
  if (!started.ok()) return "error: " + started.error();
  std::string out = read_all(started->out.get());
  wait_for(started->pid);
  return out;
}

TEST(Spawn, CapturesStandardOutputAndExitStatus) {
  SpawnOptions options;
  options.argv = {"sh", "-c", "echo hello; echo there; exit 3"};
  options.out = Stream::pipe();
  auto started = spawn(options);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_all(started->out.get()), "hello\nthere\n");
  EXPECT_EQ(wait_for(started->pid), 3);
}

TEST(Spawn, AMissingProgramIsAnErrorNamingIt) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const Case cases[] = {
      {{"/nonexistent/quorvane-program"},
       "could not start /nonexistent/quorvane-program: No such file or directory"},
      {{"quorvane-no-such-program"}, "could not find quorvane-no-such-program on the PATH"},
      {{"/etc/passwd"}, "could not start /etc/passwd: Permission denied"},
      {{}, "could not start a program: no program given"},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.argv = c.argv;
    auto started = spawn(options);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.error);
  }
  SpawnOptions folder;
  folder.argv = {"/bin/true"};
  folder.cwd = "/no/such/folder";
  auto started = spawn(folder);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "could not enter /no/such/folder: No such file or directory");
}

// A blocked mask and ignored dispositions survive fork and exec; the child
// must have neither. Read with shell builtins only, since a shell that forks
// a reader blocks signals while it does.
TEST(Spawn, SignalsAreCleanInTheChild) {
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
  struct sigaction ignore {
  }, saved_hup{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved_hup), 0);

  const std::string out = run_shell(
      "while read -r key value; do case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac; "
      "done < /proc/self/status");
  ::sigaction(SIGHUP, &saved_hup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_NE(out.find("SigBlk: 0000000000000000"), std::string::npos) << out;
  // The shell itself may ignore a few signals, but never the ones it inherited.
  const auto at = out.find("SigIgn: ");
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long long ignored = std::stoull(out.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGHUP - 1)), 0u) << out;
}

TEST(Spawn, NoDescriptorLeaksIntoTheChild) {
  // Not close-on-exec, like a descriptor a library opened carelessly; placed
  // high so that no descriptor of the shell's own takes its number.
  UniqueFd opened(::open("/dev/null", O_RDONLY));
  UniqueFd leaked(::fcntl(opened.get(), F_DUPFD, 40));
  ASSERT_TRUE(leaked.valid());
  SpawnOptions options;
  options.in = Stream::null();
  options.err = Stream::null();
  const std::string out =
      run_shell("for fd in /proc/self/fd/*; do echo \"${fd##*/}\"; done", options);
  // 0-2 and the descriptor the glob itself reads the folder through.
  int count = 0;
  for (char c : out) count += c == '\n';
  EXPECT_LE(count, 4) << out;
  EXPECT_EQ(out.find("\n" + std::to_string(leaked.get()) + "\n"), std::string::npos) << out;
}

TEST(Spawn, EnvironmentAndFolderAreGiven) {
  SpawnOptions options;
  options.env = std::vector<std::string>{"QUORVANE_SPAWN=given", "PATH=/bin:/usr/bin"};
  options.cwd = "/";
  EXPECT_EQ(run_shell("echo \"$QUORVANE_SPAWN $(pwd)\"", options), "given /\n");
}

bool is_zombie_child_of_us(pid_t pid) {
  // A reparented process is no longer ours: waitpid says ECHILD.
  return ::waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD;
}

TEST(Spawn, DetachedChildIsNotOursAndReportsExecFailure) {
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "echo started; exec sleep 30"};
  options.out = Stream::pipe();
  options.detached = true;
  options.new_session = true;
  auto started = spawn(options);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_GT(started->pid, 0);
  EXPECT_FALSE(is_zombie_child_of_us(started->pid));
  char line[8] = {};
  ASSERT_EQ(::read(started->out.get(), line, sizeof line), 8);
  EXPECT_EQ(std::string(line, 8), "started\n");
  ::kill(started->pid, SIGKILL);

  options.argv = {"/nonexistent/quorvane-program"};
  auto failed = spawn(options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "could not start /nonexistent/quorvane-program: No such file or directory");
  // Neither the intermediate child nor anything else is left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
