#include "platform/pty/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::pty {

namespace {

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

base::Result<Pair> open(Size size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return base::fail(system_error("could not open a pseudo-terminal"));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return base::fail(system_error("could not unlock the pseudo-terminal"));
  }
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) {
    return base::fail(system_error("could not name the pseudo-terminal"));
  }
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return base::fail(system_error(std::string("could not open ") + name));
  if (!resize(master.get(), size)) return base::fail(system_error("could not size the terminal"));
  return Pair{std::move(master), std::move(slave)};
}

bool resize(int master, Size size) {
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  return ::ioctl(master, TIOCSWINSZ, &ws) == 0;
}

// Shared by the waiter and the killers. `ended` turns true (under the lock)
// before the process is reaped, so a signal sent under the lock while it is
// false reaches this process and no other that got its id.
struct Child::State {
  pid_t pid = -1;
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
};

pid_t Child::pid() const {
  return state_->pid;
}

int Child::wait() {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  {
    std::lock_guard held(state_->lock);
    state_->ended = true;
  }
  state_->changed.notify_all();
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(state_->pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (rc != 0 || reaped != state_->pid) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

bool Child::signal(int signal_number) {
  std::lock_guard held(state_->lock);
  return !state_->ended && ::kill(state_->pid, signal_number) == 0;
}

bool Child::ended() const {
  std::lock_guard held(state_->lock);
  return state_->ended;
}

void Child::kill() {
  std::lock_guard held(state_->lock);
  if (state_->ended) return;
  ::kill(-state_->pid, SIGKILL);
  ::kill(state_->pid, SIGKILL);
}

void Child::hang_up(std::chrono::milliseconds grace) {
  {
    std::lock_guard held(state_->lock);
    if (state_->ended) return;
    ::kill(-state_->pid, SIGHUP);
    ::kill(-state_->pid, SIGCONT);
    ::kill(state_->pid, SIGHUP);
  }
  // The timer thread holds only the shared state; it ends at the process's
  // end or after the grace, whichever comes first.
  try {
    std::thread([state = state_, grace] {
      std::unique_lock held(state->lock);
      if (!state->changed.wait_for(held, grace, [&] { return state->ended; })) {
        ::kill(-state->pid, SIGKILL);
        ::kill(state->pid, SIGKILL);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with (out of threads or processes): the process
    // still has to end, so without its grace.
    kill();
  }
}

namespace {

// The program's path: as given when it has a slash, else the first
// executable file of that name on the command's PATH.
std::optional<std::string> find_program(const Command& command) {
  const std::string& program = command.argv.front();
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  bool has_path = false;
  for (const auto& [name, value] : command.env) {
    if (name == "PATH") {
      path = value;
      has_path = true;
    }
  }
  if (!has_path) {
    char buffer[256];
    std::size_t n = ::confstr(_CS_PATH, buffer, sizeof buffer);
    path = n > 0 && n <= sizeof buffer ? buffer : "/bin:/usr/bin";
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

// What the child reports through the pipe when it cannot go on.
struct ChildFailure {
  int stage;  // 0 terminal, 1 working directory, 2 exec
  int error;
};

}  // namespace

base::Result<Child> spawn(const Command& command, int slave) {
  if (command.argv.empty()) return base::fail("no program to start");
  auto program = find_program(command);
  if (!program) return base::fail("could not find " + command.argv.front() + " on the PATH");

  // Everything the child touches is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : command.env) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (std::string& earlier : env_texts) {
      if (earlier.compare(0, name.size() + 1, name + "=") == 0) {
        earlier = entry;
        replaced = true;
      }
    }
    if (!replaced) env_texts.push_back(std::move(entry));
  }
  std::vector<char*> argv, envp;
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (std::string& entry : env_texts) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* cwd = command.cwd ? command.cwd->c_str() : nullptr;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::fail(system_error("could not start"));
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = error;
    return base::fail(system_error("could not start " + command.argv.front()));
  }
  if (pid == 0) {
    auto fail = [&](int stage) {
      ChildFailure failure{stage, errno};
      [[maybe_unused]] ssize_t n = ::write(report[1], &failure, sizeof failure);
      ::_exit(127);
    };
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(0);
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(slave, fd) < 0) fail(0);
    }
    platform::posix::close_fds_from(3, &report[1], 1);
    if (cwd != nullptr && ::chdir(cwd) != 0) fail(1);
    ::execve(program->c_str(), argv.data(), envp.data());
    fail(2);
  }
  ::close(report[1]);
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    errno = failure.error;
    switch (failure.stage) {
      case 0:
        return base::fail(system_error("could not attach the terminal"));
      case 1:
        return base::fail(system_error("could not enter " + *command.cwd));
      default:
        return base::fail(system_error("could not run " + *program));
    }
  }
  return Child(std::move(state));
}

}  // namespace platform::pty
