/*
 * Hands PNG bytes to a clipboard tool of the desktop session. The display variables choose the
 * command line, which put_png then starts with pipes on its standard input and error. One loop
 * feeds the image, gathers the tool's complaint and watches for its exit, all against a single
 * deadline. Success needs both a zero exit status and the whole image written; otherwise the
 * complaint, or how the tool ended, becomes the error.
 */
#include "host/pasted_images/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.hpp"
#include "platform/posix/spawn.hpp"

namespace pasted_images {
namespace {

namespace posix = platform::posix;
using Steady = std::chrono::steady_clock;

// What is kept of a tool's complaint.
constexpr std::size_t err_limit = 4096;

// A variable set to nothing counts as unset, so an empty WAYLAND_DISPLAY still lets DISPLAY be
// used.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Clamped at zero because poll takes a negative timeout as a wait without end.
int left_ms(Steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

void drain(int fd, std::string& into) {
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Keeps at most err_limit bytes but goes on reading, so a talkative tool is not stuck on a
    // full pipe. With 4000 bytes held and 1024 read, 96 are kept.
    into.append(buffer, std::min(err_limit - std::min(err_limit, into.size()),
                                 static_cast<std::size_t>(n)));
  }
}

// Writes to a pipe whose reader may have gone without raising SIGPIPE,
// which would end the host: the signal is blocked on this thread for the
// write and a pending one taken away before it is unblocked.
ssize_t write_quietly(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigset_t before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // The caller tells EAGAIN and EINTR from a closed pipe by errno, which the calls below may
  // change.
  const int saved = errno;
  if (n < 0 && errno == EPIPE) {
    // A zero timeout takes the pending signal without waiting for one.
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return n;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Session Session::from_environment() {
  return Session{variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

base::Result<std::vector<std::string>> png_copy_command(const Session& session) {
  // Wayland comes first, so a session with both variables set uses wl-copy.
  if (session.wayland_display) return std::vector<std::string>{"wl-copy", "--type", "image/png"};
  if (session.display) {
    return std::vector<std::string>{"xclip",   "-selection", "clipboard",
                                    "-target", "image/png",  "-in"};
  }
  return base::fail(
      "this computer has no desktop session to paste into (neither WAYLAND_DISPLAY nor DISPLAY "
      "is set)");
}

// The command must hold at least the tool's name, since front() is read at once.
base::Result<void> put_png(const std::vector<std::string>& command, std::string_view png) {
  const std::string& tool = command.front();
  posix::SpawnOptions options;
  options.argv = command;
  options.in = posix::Stream::pipe();
  options.out = posix::Stream::null();
  options.err = posix::Stream::pipe();
  // A group of its own lets the kill at the deadline reach the tool's children too, through the
  // negative pid.
  options.new_process_group = true;
  auto started = posix::spawn(options);
  if (!started) return std::move(started).take_error();
  const pid_t pid = started->pid;
  // Both pipes are made non-blocking: a large image would otherwise hold the write past the
  // deadline, and drain would wait for more text instead of returning.
  posix::UniqueFd in = std::move(started->in);
  posix::UniqueFd err = std::move(started->err);
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(err.get(), F_SETFL, ::fcntl(err.get(), F_GETFL) | O_NONBLOCK);
  const auto deadline = Steady::now() + copy_timeout;
  std::string complaint;
  int status = 0;
  bool exited = false;
  // Feed the image while reading what the tool says; the tool's background
  // copy keeps its standard error open, so the end is the tool's exit, not
  // the pipe's.
  while (!exited) {
    if (Steady::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return base::fail(tool + " did not take the image within " +
                        std::to_string(copy_timeout.count()) + " s");
    }
    pollfd fds[2] = {{err.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
    const nfds_t count = in ? 2 : 1;
    // The tool's exit does not wake poll by itself, so the wait is cut to 20 ms to reach waitpid
    // regularly.
    const int ready = ::poll(fds, count, std::min(left_ms(deadline), 20));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) drain(err.get(), complaint);
    if (in && fds[1].revents != 0) {
      const ssize_t n = write_quietly(in.get(), png);
      if (n > 0) png.remove_prefix(static_cast<std::size_t>(n));
      // A tool that stops reading (and its end closed) has what it takes.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || png.empty()) in.reset();
    }
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) exited = true;
  }
  // Picks up what the tool wrote between the last read and its exit.
  drain(err.get(), complaint);
  if (!exited) {
    ::waitpid(pid, &status, 0);
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // An exit status of 0 with bytes still unwritten is a failure, reported below as having stopped
  // reading.
  if (ok && png.empty()) return {};
  std::string why = trimmed(std::move(complaint));
  if (why.empty()) {
    if (WIFSIGNALED(status)) {
      why = "ended by signal " + std::to_string(WTERMSIG(status));
    } else if (!ok) {
      why = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
      why = "it stopped reading the image";
    }
  }
  return base::fail(tool + " failed: " + why);
}

}  // namespace pasted_images
