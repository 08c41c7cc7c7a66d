// The spawn and a poll loop over the helper's two output pipes until both
// close or the bound passes; a helper that is still running then is killed
// with its process group and reaped, so no call leaves a process behind.
#include "platform/user_services/child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/posix/fd.hpp"
#include "platform/posix/spawn.hpp"

namespace platform::user_services {
namespace {

using Clock = std::chrono::steady_clock;

// Reaps the child, waiting at most until `deadline`; false when it is still running.
bool reap_until(pid_t pid, Clock::time_point deadline, int& status) {
  // The child is checked before the deadline, so one that has already ended is reaped even when no
  // time is left. WNOHANG makes waitpid return 0 while it runs, hence the short sleep between
  // looks.
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // not ours any more: nothing to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The negative pid addresses the whole process group, which carries the child's pid because
// `run_bounded` spawns with `new_process_group`. Call it only while the child is unreaped, since a
// reaped pid can be reused. The wait has no deadline: SIGKILL cannot be caught or ignored.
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
  posix::SpawnOptions options;
  options.argv = argv;
  options.in = posix::Stream::null();
  options.out = posix::Stream::pipe();
  options.err = posix::Stream::pipe();
  options.new_process_group = true;
  auto started = posix::spawn(options);
  if (!started) return std::move(started).take_error();
  const pid_t pid = started->pid;
  posix::UniqueFd out_read = std::move(started->out);
  posix::UniqueFd err_read = std::move(started->err);

  // One deadline covers both the reading and the final reap, so the two together share `timeout`.
  const auto deadline = Clock::now() + bounds.timeout;
  Finished finished;
  posix::UniqueFd* streams[] = {&out_read, &err_read};
  std::string* sinks[] = {&finished.out, &finished.err};
  char buffer[16 * 1024];
  while (out_read || err_read) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounding to milliseconds makes a remainder under 1 ms count as passed. Leaving here also
    // keeps a negative timeout from poll, which would then wait without end.
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return base::fail(name + " did not answer within " + std::to_string(bounds.timeout.count()) +
                        " ms");
    }
    pollfd fds[2];
    nfds_t count = 0;
    // Maps a slot in `fds` back to its stream: once output has closed, `fds[0]` is the error pipe
    // and `index_of[0]` is 1.
    int index_of[2];
    for (int i = 0; i < 2; ++i) {
      if (!*streams[i]) continue;
      fds[count] = pollfd{streams[i]->get(), POLLIN, 0};
      index_of[count++] = i;
    }
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    // On a timeout or EINTR `ready` is not positive, so nothing is read and the outer loop checks
    // the deadline again.
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int i = index_of[k];
      const ssize_t n = ::read(streams[i]->get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        streams[i]->reset();
        continue;
      }
      // With a limit of 65536, 60000 bytes kept and 16384 read, `room` is 5536 and only that much
      // is appended. Reading goes on at zero room so the helper does not block on a full pipe.
      const std::size_t room =
          bounds.output_limit - std::min(bounds.output_limit, sinks[i]->size());
      sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
  }

  int status = 0;
  // Closed pipes do not prove an exit: a helper may close its output and run on.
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
