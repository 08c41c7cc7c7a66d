// Running the new executable's "--version" with a deadline.
#include "host/updater/new_app_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/fd.hpp"
#include "platform/posix/spawn.hpp"
#include "shared/models/text.hpp"

namespace updater {

namespace {

// The answer is one short line; more than this is not a version answer.
constexpr std::size_t kMaxAnswer = 4096;

// Rejects what can be ruled out without running anything. lstat looks at the path itself, so a
// link fails as not regular even when it points to a good program.
base::Result<void> check_file(const std::filesystem::path& exe) {
  struct stat info {};
  if (::lstat(exe.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return base::fail("the new quorvane is not a regular file");
  }
  if ((info.st_mode & 0111) == 0) return base::fail("the new quorvane is not executable");
  // O_NOFOLLOW makes the open fail if the path has become a link since the lstat, and O_CLOEXEC
  // keeps this descriptor out of the child started later.
  platform::posix::UniqueFd file(::open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  char magic[4] = {};
  // A file shorter than four bytes fails on the read count before the comparison. The literal is
  // in two pieces because the E of "ELF" is a hex digit and would otherwise be taken into the \x7f
  // escape.
  if (!file || ::read(file.get(), magic, sizeof magic) != sizeof magic ||
      std::memcmp(magic,
                  "\x7f"
                  "ELF",
                  4) != 0) {
    return base::fail("the new quorvane is not an ELF program");
  }
  return {};
}

// Reads the child's output until it closes or the deadline passes. False on
// the deadline.
bool read_answer(int fd, std::chrono::steady_clock::time_point deadline, std::string& answer) {
  char buffer[512];
  while (true) {
    // Worked out afresh on each pass, so a child that trickles output or a signal that interrupts
    // poll cannot stretch the deadline. Less than a whole millisecond rounds down to 0 and counts
    // as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // the pipe is gone: the answer is what came
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // Output past the cap is still read but dropped, so a talkative child does not block on a full
    // pipe. The size is tested before appending, so the text may pass 4096 by less than one
    // buffer.
    if (answer.size() < kMaxAnswer) answer.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

base::Result<void> check_new_executable(const std::filesystem::path& exe, std::string_view version,
                                        std::chrono::milliseconds timeout) {
  if (auto file = check_file(exe); !file) return file;
  platform::posix::SpawnOptions options;
  options.argv = {exe.string(), "--version"};
  options.in = platform::posix::Stream::null();
  options.out = platform::posix::Stream::pipe();
  options.err = platform::posix::Stream::null();
  auto started = platform::posix::spawn(options);
  if (!started) return base::fail("the new quorvane could not be run: " + started.error());
  const pid_t child = started->pid;
  // Takes the pipe's read end over from the spawn result, so it is closed on every return below.
  platform::posix::UniqueFd read_end = std::move(started->out);

  std::string answer;
  bool in_time = read_answer(read_end.get(), std::chrono::steady_clock::now() + timeout, answer);
  // The kill has to come before the wait, which would otherwise last as long as the overrunning
  // child does.
  if (!in_time) ::kill(child, SIGKILL);
  int status = 0;
  // Reaps the child on the time-out path as well, so no zombie is left; a wait interrupted by a
  // signal is repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) return base::fail("the new quorvane did not answer --version in time");
  // WIFEXITED is false for a child ended by a signal, and only then is its exit status
  // meaningless, so it is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::fail("the new quorvane failed to answer --version");
  }
  std::string expected = "quorvane " + std::string(version);
  std::string_view got = models::text::trim_white_space(answer);
  // The whole answer must match: for version 1.2.0, "quorvane 1.2.0" with a newline passes, while
  // "quorvane 1.2.0-beta" fails.
  if (got != expected) {
    return base::fail("the new quorvane answers \"" + std::string(got.substr(0, 200)) +
                      "\" rather than \"" + expected + "\"");
  }
  return {};
}

}  // namespace updater
