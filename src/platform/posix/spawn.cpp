// Fork and exec with a report pipe. The pipe is close-on-exec: a child that
// reaches its program closes it without a word, one that fails writes what
// failed and the errno first. With `detached` the intermediate child writes
// the grandchild's pid to the same pipe before it exits, so the caller reads
// reports until every writer is gone. Reports are 8 bytes, below PIPE_BUF,
// so the two writers never interleave within one.
#include "platform/posix/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace platform::posix {
namespace {

enum Step : int { kPid, kFork, kTerminal, kDirectory, kExec };

struct Report {
  int step;
  int value;  // the grandchild's pid for kPid, else an errno
};

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// The PATH that names the program: the given environment's, else ours, else
// the system's default.
std::string search_path(const SpawnOptions& options) {
  if (options.env) {
    const std::string* found = nullptr;
    for (const std::string& line : *options.env) {
      if (line.compare(0, 5, "PATH=") == 0) found = &line;
    }
    if (found != nullptr) return found->substr(5);
  } else if (const char* path = std::getenv("PATH")) {
    return path;
  }
  char buffer[256];
  const std::size_t n = ::confstr(_CS_PATH, buffer, sizeof buffer);
  return n > 0 && n <= sizeof buffer ? buffer : "/bin:/usr/bin";
}

// argv[0] as a path: as given when it holds a slash, else the first
// executable regular file of that name on the PATH; empty when there is none.
std::string resolve(const SpawnOptions& options) {
  const std::string& name = options.argv.front();
  if (name.find('/') != std::string::npos) return name;
  const std::string path = search_path(options);
  std::string_view dirs = path;
  for (;;) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// Everything the child touches, built before the fork.
struct Prepared {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: stay
  int source[3];    // what becomes 0, 1 and 2; -1 leaves ours
  int report;
  bool new_session;
  bool controlling_terminal;
  bool new_process_group;
};

[[noreturn]] void child_fail(int report, int step) {
  const Report sent{step, errno};
  [[maybe_unused]] ssize_t ignored = ::write(report, &sent, sizeof sent);
  ::_exit(127);
}

// Moves a descriptor above standard error, so that placing the standard
// streams cannot overwrite it.
int lift(int fd) {
  return fd >= 3 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// In the child, after fork: async-signal-safe calls only, no allocation.
[[noreturn]] void become(const Prepared& p) {
  // Dispositions first, while every signal is still blocked, so no handler
  // of ours runs in the child; then the empty mask.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  ::sigemptyset(&by_default.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &by_default, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int report = lift(p.report);
  if (report < 0) ::_exit(127);
  int source[3];
  for (int i = 0; i < 3; ++i) {
    source[i] = p.source[i] < 0 ? -1 : lift(p.source[i]);
    if (p.source[i] >= 0 && source[i] < 0) child_fail(report, kExec);
  }
  for (int i = 0; i < 3; ++i) {
    if (source[i] >= 0 && ::dup2(source[i], i) < 0) child_fail(report, kExec);
  }
  if (p.new_session) {
    ::setsid();
    if (p.controlling_terminal && ::ioctl(0, TIOCSCTTY, 0) != 0) child_fail(report, kTerminal);
  } else if (p.new_process_group) {
    ::setpgid(0, 0);
  }
  if (p.cwd != nullptr && ::chdir(p.cwd) != 0) child_fail(report, kDirectory);
  close_fds_from(3, &report, 1);
  ::execve(p.program, p.argv, p.envp);
  child_fail(report, kExec);
}

bool read_report(int fd, Report& report) {
  auto* bytes = reinterpret_cast<char*>(&report);
  std::size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n = ::read(fd, bytes + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Every signal blocked in the calling thread for the life of the value, so a
// handler of ours never runs in a child before its dispositions are reset.
class AllBlocked {
 public:
  AllBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~AllBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AllBlocked(const AllBlocked&) = delete;
  AllBlocked& operator=(const AllBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

base::Result<Spawned> spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return base::fail("could not start a program: no program given");
  const std::string& name = options.argv.front();
  const std::string program = resolve(options);
  if (program.empty()) return base::fail("could not find " + name + " on the PATH");
  auto failed = [&](int error) {
    return base::fail("could not start " + program + ": " + errno_text(error));
  };

  std::vector<std::string> arg_texts = options.argv;
  std::vector<char*> argv;
  for (std::string& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (options.env) {
    env_texts = *options.env;
    for (std::string& line : env_texts) envp.push_back(line.data());
    envp.push_back(nullptr);
  }

  // The child's ends, closed here once it has them; the caller's ends go out.
  Spawned spawned;
  UniqueFd null_fd, child_ends[3];
  const Stream* streams[3] = {&options.in, &options.out, &options.err};
  UniqueFd* ours[3] = {&spawned.in, &spawned.out, &spawned.err};
  Prepared prepared{program.c_str(),
                    argv.data(),
                    options.env ? envp.data() : environ,
                    options.cwd ? options.cwd->c_str() : nullptr,
                    {-1, -1, -1},
                    -1,
                    options.new_session,
                    options.controlling_terminal,
                    options.new_process_group};
  for (int i = 0; i < 3; ++i) {
    switch (streams[i]->kind) {
      case Stream::Kind::inherit:
        break;
      case Stream::Kind::null:
        if (!null_fd) null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_fd) return failed(errno);
        prepared.source[i] = null_fd.get();
        break;
      case Stream::Kind::fd:
        prepared.source[i] = streams[i]->fd;
        break;
      case Stream::Kind::pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return failed(errno);
        // Standard input reads the pipe; output and error write it.
        const int theirs = i == 0 ? ends[0] : ends[1];
        child_ends[i].reset(theirs);
        ours[i]->reset(i == 0 ? ends[1] : ends[0]);
        prepared.source[i] = theirs;
        break;
      }
    }
  }
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) return failed(errno);
  UniqueFd report_read(report_ends[0]), report_write(report_ends[1]);
  prepared.report = report_write.get();

  pid_t pid;
  {
    AllBlocked blocked;
    pid = ::fork();
    if (pid == 0) {
      if (!options.detached) become(prepared);
      const pid_t grandchild = ::fork();
      if (grandchild == 0) become(prepared);
      const Report sent = grandchild < 0 ? Report{kFork, errno} : Report{kPid, grandchild};
      [[maybe_unused]] ssize_t ignored = ::write(prepared.report, &sent, sizeof sent);
      ::_exit(0);
    }
  }
  if (pid < 0) return failed(errno);
  report_write.reset();
  null_fd.reset();
  for (UniqueFd& end : child_ends) end.reset();

  std::optional<Report> failure;
  pid_t started = options.detached ? -1 : pid;
  Report report{};
  while (read_report(report_read.get(), report)) {
    if (report.step == kPid) {
      started = report.value;
    } else if (!failure) {
      failure = report;
    }
  }
  if (options.detached || failure) reap(pid);
  if (failure) {
    switch (failure->step) {
      case kTerminal:
        return base::fail("could not attach the terminal: " + errno_text(failure->value));
      case kDirectory:
        return base::fail("could not enter " + *options.cwd + ": " + errno_text(failure->value));
      default:
        return failed(failure->value);
    }
  }
  if (started < 0) return base::fail("could not start " + program + ": the starter ended early");
  spawned.pid = started;
  return spawned;
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    const std::string_view name = line.substr(0, line.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) env.emplace_back(line);
  }
  return env;
}

}  // namespace platform::posix
