/*
 * Reads the terminal's state, switches it to raw mode and back, and turns four signals into queue
 * events. raw_mode hands the earlier settings to its caller, who must keep them for restore, as
 * nothing is stored here. forward_signals blocks the signals before starting its detached thread,
 * because sigwait needs them blocked; the thread then pushes one event per signal until the queue
 * is closed.
 */
#include "cli/attach_tty.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/thread_name.hpp"
#include "shared/debug/thread_tag.hpp"

namespace cli::attach::tty {

bool is_terminal() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

std::pair<std::uint16_t, std::uint16_t> window_size() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {80, 24};
  }
  return {size.ws_col, size.ws_row};
}

base::Result<termios> raw_mode() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return base::fail(std::strerror(errno));
  termios raw = saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return base::fail(std::strerror(errno));
  return saved;
}

void restore(const termios& saved) {
  // A signal can interrupt the wait for output to drain, and giving up then would leave the old
  // settings unapplied, so EINTR tries again. Other errors end the loop unreported.
  while (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved) != 0 && errno == EINTR) {
  }
}

}  // namespace cli::attach::tty

namespace cli::attach {

SessionQueue forward_signals() {
  auto queue = conn::make_event_queue();
  conn::EventSender sender(queue);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGWINCH, SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(debug::with_thread_tag("attach-signals", [set, signals = sender] {
    platform::posix::name_this_thread("attach-signals");
    for (;;) {
      int got = 0;
      if (::sigwait(&set, &got) != 0) continue;
      // SIGTERM and SIGINT both keep this value.
      tty::Signal signal = tty::Signal::terminate;
      if (got == SIGWINCH) signal = tty::Signal::resize;
      if (got == SIGHUP) signal = tty::Signal::hang_up;
      const auto pushed = signals.push(conn::Event{conn::Event::Signaled{signal}, 1});
      if (pushed == conn::EventQueue::Pushed::closed) return;
    }
  })).detach();
  return {std::move(queue), std::move(sender)};
}

}  // namespace cli::attach
