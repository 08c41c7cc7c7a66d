/*
 * Starts the desktop client as a detached process, at most once per hold-off. launch claims the
 * time slot under the lock, client_command picks the program and its arguments, and the injected
 * start function spawns it; the outcome goes only to the log.
 */
#include "host/host_main/launch_client.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/posix/spawn.hpp"
#include "shared/debug/log.hpp"

namespace host_main {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty counts as unset, so the caller falls back to the running executable.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> running_exe_text() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe.string();
}

base::Result<pid_t> spawn_detached(const std::vector<std::string>& argv) {
  platform::posix::SpawnOptions options;
  options.argv = argv;
  const auto folder = std::filesystem::path(argv.front()).parent_path();
  // A bare program name has no parent folder; the working directory option then keeps its default.
  if (!folder.empty()) options.cwd = folder.string();
  options.in = options.out = options.err = platform::posix::Stream::null();
  options.new_session = true;
  options.detached = true;
  auto started = platform::posix::spawn(options);
  if (!started) return std::move(started).take_error();
  return started->pid;
}

}  // namespace

std::optional<std::vector<std::string>> client_command(std::optional<std::string> app_exe,
                                                       std::optional<std::string> running_exe,
                                                       const std::optional<std::string>& session) {
  std::optional<std::string> exe = app_exe ? std::move(app_exe) : std::move(running_exe);
  if (!exe) return std::nullopt;
  std::vector<std::string> argv{*exe};
  if (session) {
    argv.emplace_back("--focus-session");
    argv.push_back(*session);
  }
  return argv;
}

ClientLauncher::ClientLauncher() : ClientLauncher(base::system_clock(), spawn_detached) {}

ClientLauncher::ClientLauncher(std::shared_ptr<base::Clock> clock, Start start)
    : clock_(std::move(clock)), start_(std::move(start)) {}

void ClientLauncher::launch(const std::optional<std::string>& session) {
  {
    // Checking and recording the time under one lock lets only one of several simultaneous callers
    // through. The block ends before the spawn, so a slow start does not hold up the others.
    std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    // A dropped call leaves last_ alone: after a launch at 0 s, a call at 9 s is dropped and one
    // at 10 s goes ahead.
    if (last_ && now - *last_ < launch_hold_off) return;
    // A failed attempt holds off the next one too.
    last_ = now;
  }
  auto argv = client_command(env_text("QUORVANE_APP_EXE"), running_exe_text(), session);
  if (!argv) return;
  auto started = start_(*argv);
  if (!started) {
    debug::log("client", "could not start the desktop client: " + started.error());
    return;
  }
  debug::log("client", "started the desktop client pid=" + std::to_string(*started));
}

ClientLauncher& client_launcher() {
  static ClientLauncher launcher;
  return launcher;
}

}  // namespace host_main
