// The one guard that gives the user's terminal back: whichever way an
// attach session ends (an outcome, an exception, or a fatal signal that
// kills the command), the terminal gets the settings it had before raw mode
// and, unless it is gone, the reset that turns off what the session's
// program switched on (alternate screen, mouse reports, bracketed paste,
// keyboard protocol, hidden cursor, colours).
//
// One guard at a time per process. It ignores SIGPIPE (a terminal or host
// that went away is a write error, not a death), and for SIGQUIT, SIGABRT,
// SIGSEGV and SIGBUS installs a handler that restores the terminal with
// async-signal-safe calls and then lets the signal end the process as it
// would have.
#pragma once

#include <termios.h>

#include <string_view>

namespace cli::attach {

// The bytes written to standard output on leaving (95 bytes).
inline constexpr std::string_view terminal_reset =
    "\x1b[?1049l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l"
    "\x1b[?2004l\x1b[?1004l\x1b[<99u\x1b[?1l\x1b>\x1b[?25h\x1b[0m";
static_assert(terminal_reset.size() == 95);

class TerminalGuard {
 public:
  // `saved`: the settings of standard input before raw mode.
  explicit TerminalGuard(const termios& saved);
  // Leaves with the reset unless `leave` ran.
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // Writes the reset (when asked) and restores the settings; only the first
  // call does anything. Without the reset when the terminal is gone.
  void leave(bool write_reset);

 private:
  bool left_ = false;
};

}  // namespace cli::attach
