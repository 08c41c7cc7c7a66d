// The one guard that gives the user's terminal back: whichever way an
// attach session ends (an outcome, an exception, or a fatal signal that
// kills the command), the terminal gets the settings it had before raw mode
// and, unless it is gone, the reset that turns off what the session's
// program switched on (alternate screen, scroll region, mouse reports,
// bracketed paste, keyboard protocol, insert mode, no autowrap, character
// set, hidden cursor, colours). A program that set a scroll region (a
// progress bar kept on the last row) and is left running, or was killed,
// would otherwise leave the user's shell scrolling inside it. The region
// is reset between a save and a restore of the cursor, since resetting it
// moves the cursor home.
//
// The reset leaves the alternate screen only when what was written left the
// terminal on it. Terminals restore the cursor saved on entering it even
// when they are not on it, so leaving it from the main screen would move the
// cursor back to wherever a program once started, and the message and
// prompt after the client would overwrite the session's last lines.
//
// One guard at a time per process. It ignores SIGPIPE (a terminal or host
// that went away is a write error, not a death), and for SIGQUIT, SIGABRT,
// SIGSEGV and SIGBUS installs a handler that restores the terminal with
// async-signal-safe calls and then lets the signal end the process as it
// would have.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "cli/alt_screen.hpp"

namespace cli::attach {

// The bytes written to standard output on leaving (115 bytes).
inline constexpr std::string_view terminal_reset =
    "\x1b[?1049l\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l\x1b[?2004l\x1b[?1004l\x1b[<99u\x1b[?1l\x1b>\x1b[4l\x1b[?7h\x1b(B\x0f\x1b[?25h"
    "\x1b[0m";
static_assert(terminal_reset.size() == 115);
// Its first sequence, the one written only on the alternate screen.
inline constexpr std::string_view leave_alternate_screen = "\x1b[?1049l";
static_assert(terminal_reset.starts_with(leave_alternate_screen));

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

  // Notes bytes as they go to the terminal, to know which screen it is on.
  void wrote(std::string_view bytes);

 private:
  bool left_ = false;
  AltScreen screen_;
  std::string cut_;  // a sequence the last bytes ended inside
};

}  // namespace cli::attach
