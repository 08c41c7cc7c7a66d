// Starting a host for a process that finds none: through the user's service
// manager when the background host is on, else as a detached process.
//
// The detached host is started through an intermediate child that forks it
// and exits at once; the host is then nobody's child here, so the desktop
// application never keeps a finished host as a zombie. The host leads a new
// session, so it belongs to no terminal or process group of its starter.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "host/service/service.hpp"
#include "platform/posix/detach.hpp"
#include "platform/posix/fd.hpp"
#include "shared/debug/log.hpp"

extern char** environ;

namespace service {
namespace {

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

bool read_exactly(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

base::Result<pid_t> start_host_process(const Context& context, bool replace) {
  if (!context.running_exe) return base::fail(context.running_exe.error());
  const fs::path& exe = *context.running_exe;
  // Everything the children need is built before the fork: the child of a
  // threaded process may only make async-signal-safe calls.
  const std::string program = exe.string();
  const std::string folder = exe.parent_path().string();
  std::vector<std::string> args{program};
  if (replace) args.emplace_back("--replace");
  args.emplace_back("--host");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The intermediate child writes the host's id (or -errno) to one pipe; the
  // host writes the errno of a failed start to the other, which a successful
  // exec closes. Two pipes, because the host may fail before its id is sent.
  int id_pipe[2], exec_pipe[2];
  if (::pipe2(id_pipe, O_CLOEXEC) != 0) {
    return base::fail("start " + program + ": " + errno_text(errno));
  }
  platform::posix::UniqueFd id_read(id_pipe[0]), id_write(id_pipe[1]);
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    return base::fail("start " + program + ": " + errno_text(errno));
  }
  platform::posix::UniqueFd exec_read(exec_pipe[0]), exec_write(exec_pipe[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return base::fail("start " + program + ": " + errno_text(errno));
  if (middle == 0) {
    const pid_t host = ::fork();
    if (host != 0) {
      const pid_t sent = host < 0 ? -errno : host;
      [[maybe_unused]] ssize_t ignored = ::write(id_write.get(), &sent, sizeof sent);
      ::_exit(0);
    }
    platform::posix::detach_child(exec_write.get());
    if (::chdir(folder.c_str()) == 0) ::execve(argv[0], argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(exec_write.get(), &error, sizeof error);
    ::_exit(127);
  }
  id_write.reset();
  exec_write.reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t host = 0;
  if (!read_exactly(id_read.get(), &host, sizeof host)) {
    return base::fail("start " + program + ": the starter ended early");
  }
  if (host < 0) return base::fail("start " + program + ": " + errno_text(-host));
  int exec_error = 0;
  if (read_exactly(exec_read.get(), &exec_error, sizeof exec_error)) {
    return base::fail("start " + program + ": " + errno_text(exec_error));
  }
  debug::log("client", "started the host pid=" + std::to_string(host) + " from " + program +
                           " (replace: " + flag(replace) + ")");
  return host;
}

base::Result<std::optional<pid_t>> launch_host(const Context& context, bool replace) {
  if (offer_once_in_background(context)) {
    if (auto asked = kickstart_background_host(context); !asked) {
      return std::move(asked).take_error();
    }
    debug::log("client",
               std::string("asked systemd for the host (replace: ") + flag(replace) + ")");
    return std::optional<pid_t>{};
  }
  auto started = start_host_process(context, replace);
  if (!started) return std::move(started).take_error();
  return std::optional<pid_t>{*started};
}

}  // namespace service
