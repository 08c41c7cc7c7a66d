#include "shared/security/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/fd.hpp"

namespace security::imp {
namespace {

// The state letter of /proc/<pid>/stat (the field after the parenthesised
// command name, which may itself hold parentheses); 0 when unreadable.
char process_state(std::int32_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char buffer[512];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* close = std::strrchr(buffer, ')');
  if (close == nullptr || close[1] != ' ' || close[2] == '\0') return 0;
  return close[2];
}

}  // namespace

bool process_alive(std::int32_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  if (::kill(pid, 0) != 0) return errno == EPERM;
  // The null signal also reaches a zombie; a process that has ended and only
  // waits for its parent is gone for every caller here.
  char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

bool wait_for_exit(std::int32_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!process_alive(pid)) return true;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!process_alive(pid)) return true;
  }
}

}  // namespace security::imp
