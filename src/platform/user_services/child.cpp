// Fork, exec and a poll loop over the helper's two output pipes until both
// close or the bound passes; a helper that is still running then is killed
// with its process group and reaped, so no call leaves a process behind.
#include "platform/user_services/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/posix/fd.hpp"

namespace platform::user_services {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// The program's path: as given when it names a path, else the first
// executable regular file of that name in PATH. Done before the fork,
// because the child may only make async-signal-safe calls.
std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// Reaps the child, waiting at most until `deadline`; false when it is still running.
bool reap_until(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // not ours any more: nothing to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string Finished::describe() const {
  if (signal != 0) return "signal " + std::to_string(signal);
  return "exit status " + std::to_string(exit_status);
}

base::Result<Finished> run_bounded(const std::vector<std::string>& argv, Bounds bounds) {
  if (argv.empty()) return base::fail("could not start a program: no program given");
  const std::string& name = argv.front();
  const std::string program = resolve(name);
  if (program.empty()) return base::fail("could not start " + name + ": " + errno_text(ENOENT));

  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return base::fail("could not start " + name + ": " + errno_text(errno));
  }
  posix::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return base::fail("could not start " + name + ": " + errno_text(errno));
  }
  posix::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  // The child reports a failed exec here; the pipe closes on a successful one.
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    return base::fail("could not start " + name + ": " + errno_text(errno));
  }
  posix::UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return base::fail("could not start " + name + ": " + errno_text(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(out_write.get(), 1);
    ::dup2(err_write.get(), 2);
    const int keep[] = {report_write.get()};
    posix::close_fds_from(3, keep, 1);
    ::execv(program.c_str(), arg_pointers.data());
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report_write.get(), &error, sizeof error);
    ::_exit(127);
  }
  out_write.reset();
  err_write.reset();
  report_write.reset();

  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    kill_and_reap(pid);
    return base::fail("could not start " + name + ": " + errno_text(exec_error));
  }

  const auto deadline = Clock::now() + bounds.timeout;
  Finished finished;
  posix::UniqueFd* streams[] = {&out_read, &err_read};
  std::string* sinks[] = {&finished.out, &finished.err};
  char buffer[16 * 1024];
  while (out_read || err_read) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return base::fail(name + " did not answer within " + std::to_string(bounds.timeout.count()) +
                        " ms");
    }
    pollfd fds[2];
    nfds_t count = 0;
    int index_of[2];
    for (int i = 0; i < 2; ++i) {
      if (!*streams[i]) continue;
      fds[count] = pollfd{streams[i]->get(), POLLIN, 0};
      index_of[count++] = i;
    }
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int i = index_of[k];
      const ssize_t n = ::read(streams[i]->get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        streams[i]->reset();
        continue;
      }
      const std::size_t room =
          bounds.output_limit - std::min(bounds.output_limit, sinks[i]->size());
      sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
  }

  int status = 0;
  if (!reap_until(pid, deadline, status)) {
    kill_and_reap(pid);
    return base::fail(name + " did not answer within " + std::to_string(bounds.timeout.count()) +
                      " ms");
  }
  if (WIFSIGNALED(status)) {
    finished.signal = WTERMSIG(status);
  } else {
    finished.exit_status = WEXITSTATUS(status);
  }
  return finished;
}

}  // namespace platform::user_services
