#include "cli/terminal_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "shared/journal_modes/journal_modes.hpp"

namespace cli::attach {
namespace {

constexpr int fatal_signals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS};

// What the fatal-signal handler restores; set while a guard is armed.
termios saved_settings{};
volatile std::sig_atomic_t armed = 0;
// Whether what was written left the terminal on the alternate screen.
volatile std::sig_atomic_t on_alternate_screen = 0;
struct sigaction previous[std::size(fatal_signals)];

void write_reset() {
  const std::string_view reset = on_alternate_screen != 0
                                     ? terminal_reset
                                     : terminal_reset.substr(leave_alternate_screen.size());
  const char* at = reset.data();
  std::size_t left = reset.size();
  while (left > 0) {
    const ssize_t wrote = ::write(STDOUT_FILENO, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

void restore_settings() {
  while (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings) != 0 && errno == EINTR) {
  }
}

// Only async-signal-safe calls. The handler is reset to the default on
// entry (SA_RESETHAND), so the signal, raised again here and delivered once
// this returns, ends the process as it would have.
void on_fatal_signal(int signal) {
  const int saved_errno = errno;
  if (armed != 0) {
    armed = 0;
    write_reset();
    restore_settings();
  }
  // Pending until this returns, then delivered with the default action.
  ::raise(signal);
  errno = saved_errno;
}

}  // namespace

TerminalGuard::TerminalGuard(const termios& saved) {
  saved_settings = saved;
  on_alternate_screen = 0;
  armed = 1;
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    ::sigaction(fatal_signals[i], &action, &previous[i]);
  }
}

TerminalGuard::~TerminalGuard() {
  leave(true);
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    ::sigaction(fatal_signals[i], &previous[i], nullptr);
  }
}

void TerminalGuard::wrote(std::string_view bytes) {
  std::string joined;
  std::string_view text = bytes;
  if (!cut_.empty()) {
    joined = std::move(cut_);
    joined += bytes;
    text = joined;
  }
  cut_.clear();
  if (const std::size_t from = journal_modes::unfinished_start(text);
      from != std::string_view::npos) {
    cut_.assign(text.substr(from));
    text = text.substr(0, from);
  }
  screen_.record(text);
  on_alternate_screen = screen_.on() ? 1 : 0;
}

void TerminalGuard::leave(bool reset) {
  if (left_) return;
  left_ = true;
  armed = 0;
  if (reset) write_reset();
  restore_settings();
}

}  // namespace cli::attach
