// Starting the terminal keeper from the runnable copy.
#include <cstring>
#include <string>
#include <vector>

#include "host/host_files/host_files.hpp"
#include "platform/posix/spawn.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

extern char** environ;

namespace host_files {

base::Result<pid_t> launch_terminal_keeper(const fs::path& exe, bool crash_reports) {
  // The keeper is this process's child in a session of its own, with null
  // standard streams, its folder as working directory and our environment
  // but for the crash-report switch.
  platform::posix::SpawnOptions options;
  const std::string program = exe.string();
  options.argv = {program, "--terminal-keeper"};
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "QUORVANE_CRASH_REPORTS=", 23) != 0) env.emplace_back(*entry);
  }
  env.push_back(std::string("QUORVANE_CRASH_REPORTS=") + (crash_reports ? "1" : "0"));
  options.env = std::move(env);
  options.cwd = exe.parent_path().string();
  options.in = options.out = options.err = platform::posix::Stream::null();
  options.new_session = true;
  auto started = platform::posix::spawn(options);
  if (!started) return std::move(started).take_error();
  debug::log("host-files",
             debug::format("started terminal keeper pid={} from {}", started->pid, program));
  return started->pid;
}

}  // namespace host_files
