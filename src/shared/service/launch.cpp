// Starting a host for a process that finds none: through the user's service
// manager when the background host is on, else as a detached process.
//
// The host is started detached: it is then nobody's child here, so the
// desktop application never keeps a finished host as a zombie. It leads a
// new session, so it belongs to no terminal or process group of its starter.
#include <string>

#include "platform/posix/spawn.hpp"
#include "shared/debug/log.hpp"
#include "shared/service/service.hpp"

namespace service {
namespace {

const char* flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

base::Result<pid_t> start_host_process(const Context& context, bool replace) {
  if (!context.running_exe) return base::fail(context.running_exe.error());
  const fs::path& exe = *context.running_exe;
  const std::string program = exe.string();
  platform::posix::SpawnOptions options;
  options.argv = {program};
  if (replace) options.argv.emplace_back("--replace");
  options.argv.emplace_back("--host");
  options.cwd = exe.parent_path().string();
  options.env = context.env;
  options.in = options.out = options.err = platform::posix::Stream::null();
  options.new_session = true;
  options.detached = true;
  auto started = platform::posix::spawn(options);
  if (!started) return std::move(started).take_error();
  debug::log("client", "started the host pid=" + std::to_string(started->pid) + " from " + program +
                           " (replace: " + flag(replace) + ")");
  return started->pid;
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
