// pty_relay PROGRAM [ARGS...]: runs the program on a pseudo-terminal of its
// own and copies what it writes to standard output, which it puts in raw
// mode, with nothing else in between. The terminal benchmark runs it beside
// the attach client: whatever shows the output of a program that lives on
// another pseudo-terminal pays for the second one, and this is that cost
// with no work of its own added.
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: pty_relay PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  termios saved{};
  const bool terminal = tcgetattr(STDOUT_FILENO, &saved) == 0;
  winsize size{};
  const bool sized = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
  if (terminal) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
  }
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, sized ? &size : nullptr);
  if (child < 0) {
    std::perror("pty_relay: forkpty");
    return 1;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  // The reader's block size, so the relay reads as the keeper does.
  static char buffer[16384];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program and its children are gone
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = write(STDOUT_FILENO, buffer + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 1;
      written += w;
    }
  }
  if (terminal) tcsetattr(STDOUT_FILENO, TCSANOW, &saved);
  return 0;
}
