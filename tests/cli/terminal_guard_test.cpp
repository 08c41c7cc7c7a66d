// The attach client's guard over the user's terminal, on a real pseudo-
// terminal: whichever way the client dies (an exception, a fatal signal),
// the terminal gets its settings back and the reset that turns the
// program's modes off, leaving the alternate screen only when the program
// was on it.
#include "cli/terminal_guard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/attach_tty.hpp"

namespace cli::attach {
namespace {

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Died {
  std::string written;  // everything the child wrote to the terminal
  int status = 0;
  termios after{};
};

// Runs `body` in a child whose standard input and output are a fresh
// terminal in raw mode under a guard.
Died run_on_terminal(const std::function<void(TerminalGuard&)>& body, termios& before) {
  int master = -1, slave = -1;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::tcgetattr(slave, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    auto saved = tty::raw_mode();
    if (!saved) ::_exit(90);
    try {
      TerminalGuard guard(*saved);
      body(guard);
    } catch (const std::exception&) {
      ::_exit(42);
    }
    ::_exit(0);
  }
  Died died;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        died.written.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
    }
    if (exited) break;  // the child is gone and nothing more is waiting
    exited = ::waitpid(pid, &died.status, WNOHANG) == pid;
    if (!exited && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &died.status, 0);
      break;
    }
  }
  ::tcgetattr(slave, &died.after);
  ::close(master);
  ::close(slave);
  return died;
}

TEST(TerminalGuard, EveryDeathGivesTheTerminalBack) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int signal;  // 0: exited with 42 through the exception
  };
  const Case cases[] = {
      {"exception", [] { throw std::runtime_error("a malformed message"); }, 0},
      {"abort", [] { std::abort(); }, SIGABRT},
      {"segfault", [] { ::raise(SIGSEGV); }, SIGSEGV},
      {"bus error", [] { ::raise(SIGBUS); }, SIGBUS},
      {"quit", [] { ::raise(SIGQUIT); }, SIGQUIT},
  };
  for (const Case& c : cases) {
    termios before{};
    Died died = run_on_terminal(
        [&](TerminalGuard& guard) {
          // The screen's switch comes in two writes, cut inside it.
          for (const std::string_view part : {"\x1b[?10", "49h\x1b[?1000hdrawn"}) {
            (void)!::write(STDOUT_FILENO, part.data(), part.size());
            guard.wrote(part);
          }
          c.body();
        },
        before);
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(died.status) && WEXITSTATUS(died.status) == 42) << c.name;
    } else {
      EXPECT_TRUE(WIFSIGNALED(died.status) && WTERMSIG(died.status) == c.signal) << c.name;
    }
    EXPECT_TRUE(died.written.ends_with(terminal_reset)) << c.name;
    EXPECT_TRUE(same_settings(before, died.after)) << c.name;
  }
}

// A terminal on its main screen is not told to leave the alternate one:
// that would also put the cursor back where a full-screen program once
// started, above the session's last lines.
TEST(TerminalGuard, TheResetLeavesTheAlternateScreenOnlyFromIt) {
  struct Case {
    const char* name;
    std::vector<std::string_view> writes;
    bool alternate;
  };
  const Case cases[] = {
      {"never on it", {"plain text\r\n"}, false},
      {"on it and back", {"\x1b[?1049h", "drawn", "\x1b[?1049l", "after\r\n"}, false},
      {"still on it", {"\x1b[?1049hdrawn\x1b[?25l"}, true},
      {"on it by another mode", {"\x1b[?1;47hdrawn"}, true},
      {"left after a cut", {"\x1b[?1049hdrawn\x1b", "[?1049", "l"}, false},
      {"reset by the program",
       {"\x1b[?1049hdrawn\x1b"
        "c"},
       false},
  };
  for (const Case& c : cases) {
    termios before{};
    Died died = run_on_terminal(
        [&](TerminalGuard& guard) {
          for (const std::string_view part : c.writes) {
            (void)!::write(STDOUT_FILENO, part.data(), part.size());
            guard.wrote(part);
          }
          guard.leave(true);
        },
        before);
    std::string expected;
    for (const std::string_view part : c.writes) expected += part;
    expected += c.alternate ? terminal_reset : terminal_reset.substr(leave_alternate_screen.size());
    EXPECT_EQ(died.written, expected) << c.name;
    EXPECT_TRUE(same_settings(before, died.after)) << c.name;
  }
}

}  // namespace
}  // namespace cli::attach
