// Starting the terminal keeper from the runnable copy.
#include <string>
#include <vector>

#include "platform/posix/spawn.hpp"
#include "platform/user_services/child.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/host_files/host_files.hpp"

namespace host_files {

namespace {

// A manager that answers at all answers in milliseconds; the bound keeps a
// wedged bus from holding the host's start.
constexpr std::chrono::seconds probe_limit{5};

// `argv` run in a transient scope of the user's manager. --scope runs the
// program in the starting process itself (same pid, environment, folder and
// streams); --collect leaves no failed unit behind.
std::vector<std::string> in_scope(std::vector<std::string> argv) {
  std::vector<std::string> scoped{"systemd-run", "--user", "--scope", "--quiet", "--collect", "--"};
  scoped.insert(scoped.end(), argv.begin(), argv.end());
  return scoped;
}

base::Result<pid_t> started(pid_t pid, const std::string& program) {
  debug::log("host-files", debug::format("started terminal keeper pid={} from {}", pid, program));
  return pid;
}

}  // namespace

std::vector<std::string> keeper_command(const std::string& program, bool scoped) {
  std::vector<std::string> argv{program, "--terminal-keeper"};
  return scoped ? in_scope(std::move(argv)) : argv;
}

bool user_manager_gives_scopes() {
  auto ran = platform::user_services::run_bounded(in_scope({"true"}), {probe_limit, 4096});
  return ran && ran->success();
}

base::Result<pid_t> launch_terminal_keeper(const fs::path& exe, bool crash_reports) {
  return launch_terminal_keeper(exe, crash_reports, user_manager_gives_scopes);
}

base::Result<pid_t> launch_terminal_keeper(const fs::path& exe, bool crash_reports,
                                           const std::function<bool()>& scope_available) {
  // The keeper is this process's child in a session of its own, with null
  // standard streams, its folder as working directory and our environment
  // but for the crash-report switch. The spawn gives it an empty signal mask
  // and default dispositions, whatever this thread had.
  platform::posix::SpawnOptions options;
  const std::string program = exe.string();
  std::vector<std::string> env = platform::posix::environment_without({"QUORVANE_CRASH_REPORTS"});
  env.push_back(std::string("QUORVANE_CRASH_REPORTS=") + (crash_reports ? "1" : "0"));
  options.env = std::move(env);
  options.cwd = exe.parent_path().string();
  options.in = options.out = options.err = platform::posix::Stream::null();
  options.new_session = true;

  if (scope_available()) {
    options.argv = keeper_command(program, true);
    auto scoped = platform::posix::spawn(options);
    if (scoped) {
      debug::log("host-files", "the terminal keeper runs in a scope of the user's service manager");
      return started(scoped->pid, program);
    }
    debug::log("host-files",
               "no scope for the terminal keeper (" + scoped.error() + "); starting it directly");
  }
  options.argv = keeper_command(program, false);
  auto direct = platform::posix::spawn(options);
  if (!direct) return std::move(direct).take_error();
  return started(direct->pid, program);
}

}  // namespace host_files
