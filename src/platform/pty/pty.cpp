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
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/spawn.hpp"
#include "platform/posix/thread_name.hpp"

namespace platform::pty {

namespace {

using platform::posix::name_this_thread;

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The foreground process group of the terminal `leader` controls, when it is
// not the leader's own group; read while the leader is not reaped, so the
// group is one of its session's.
std::optional<pid_t> foreground_job(pid_t leader) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(leader));
  UniqueFd stat(::open(path, O_RDONLY | O_CLOEXEC));
  if (!stat) return std::nullopt;
  char text[1024];
  const ssize_t got = ::read(stat.get(), text, sizeof text - 1);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  // "pid (name) state ppid pgrp session tty_nr tpgid ...": the name may hold
  // anything, so the fields are counted from its closing parenthesis.
  const char* after_name = std::strrchr(text, ')');
  if (after_name == nullptr) return std::nullopt;
  char state = 0;
  int parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
  if (std::sscanf(after_name + 1, " %c %d %d %d %d %d", &state, &parent, &group, &session, &tty,
                  &foreground) != 6) {
    return std::nullopt;
  }
  if (foreground <= 0 || foreground == group) return std::nullopt;
  return static_cast<pid_t>(foreground);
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

bool Child::send_hang_up() {
  std::lock_guard held(state_->lock);
  if (state_->ended) return false;
  // The kernel tells the foreground job when the terminal's leader leaves,
  // but an interactive shell takes the terminal back first, and one running
  // a command from its prompt hook does not pass the hang-up on: the job
  // would outlive its terminal.
  if (auto job = foreground_job(state_->pid)) {
    ::kill(-*job, SIGHUP);
    ::kill(-*job, SIGCONT);
  }
  ::kill(-state_->pid, SIGHUP);
  ::kill(-state_->pid, SIGCONT);
  ::kill(state_->pid, SIGHUP);
  return true;
}

void Child::hang_up(std::chrono::milliseconds grace) {
  if (!send_hang_up()) return;
  // The timer thread holds only the shared state; it ends at the process's
  // end or after the grace, whichever comes first.
  try {
    std::thread([state = state_, grace] {
      name_this_thread("pty-kill-timer");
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

base::Result<Child> spawn(const Command& command, int slave) {
  // A later pair with the same name replaces an earlier one, in its place.
  std::vector<std::string> env;
  for (const auto& [name, value] : command.env) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (std::string& earlier : env) {
      if (earlier.compare(0, name.size() + 1, name + "=") == 0) {
        earlier = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  posix::SpawnOptions options;
  options.argv = command.argv;
  options.env = std::move(env);
  options.cwd = command.cwd;
  options.in = options.out = options.err = posix::Stream::given(slave);
  options.new_session = true;
  options.controlling_terminal = true;
  auto started = posix::spawn(options);
  if (!started) return std::move(started).take_error();
  auto state = std::make_shared<Child::State>();
  state->pid = started->pid;
  return Child(std::move(state));
}

}  // namespace platform::pty
