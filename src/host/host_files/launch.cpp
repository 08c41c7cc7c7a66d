// Starting the terminal keeper from the runnable copy.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_files/host_files.hpp"
#include "platform/posix/detach.hpp"
#include "platform/posix/fd.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

extern char** environ;

namespace host_files {

base::Result<pid_t> launch_terminal_keeper(const fs::path& exe, bool crash_reports) {
  // Everything the child needs is built before the fork: after it, the child
  // of a threaded process may only make async-signal-safe calls.
  const std::string program = exe.string();
  const std::string folder = exe.parent_path().string();
  std::vector<std::string> env_lines;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "QUORVANE_CRASH_REPORTS=", 23) != 0) env_lines.emplace_back(*entry);
  }
  env_lines.push_back(std::string("QUORVANE_CRASH_REPORTS=") + (crash_reports ? "1" : "0"));
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::string flag = "--terminal-keeper";
  char* argv[] = {const_cast<char*>(program.c_str()), flag.data(), nullptr};

  // The child reports a failed exec through this pipe (closed on exec when it works).
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return base::fail("start " + program + ": " + std::strerror(errno));
  }
  platform::posix::UniqueFd read_end(report[0]);
  platform::posix::UniqueFd write_end(report[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return base::fail("start " + program + ": " + std::strerror(errno));
  if (pid == 0) {
    platform::posix::detach_child(write_end.get());
    int error = 0;
    if (::chdir(folder.c_str()) == 0) {
      ::execve(argv[0], argv, envp.data());
    }
    error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(write_end.get(), &error, sizeof error);
    ::_exit(127);
  }
  write_end.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    // The child is this process's own: reap it now that it has ended.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return base::fail("start " + program + ": " + std::strerror(child_error));
  }
  debug::log("host-files", debug::format("started terminal keeper pid={} from {}", pid, program));
  return pid;
}

}  // namespace host_files
