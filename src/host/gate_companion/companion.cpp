#include "host/gate_companion/companion.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "host/gate_files/state_dir.hpp"
#include "platform/posix/spawn.hpp"

namespace gate_companion {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The file's whole text, none when it cannot be read (not written yet).
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// This process's environment with the gate's secret set.
std::vector<std::string> gate_environment(const std::string& secret) {
  std::vector<std::string> env =
      platform::posix::environment_without({std::string(secret_variable)});
  env.push_back(std::string(secret_variable) + "=" + secret);
  return env;
}

// A path the program runs from as the file it names: a bare name means the
// file in the working directory that was checked, not one on the PATH.
std::string program_text(const fs::path& program) {
  std::string text = program.string();
  if (text.find('/') == std::string::npos) text = "./" + text;
  return text;
}

// The system's part of a start failure, without the starter's own preamble.
std::string start_cause(const std::string& error, const std::string& program) {
  const std::string preamble = "could not start " + program + ": ";
  if (error.starts_with(preamble)) return error.substr(preamble.size());
  return error;
}

}  // namespace

milliseconds delay_after_failure(milliseconds delay) {
  return 2 * std::min<milliseconds>(delay, supervise_cap);
}

std::vector<std::string> gate_arguments(const fs::path& program, const fs::path& state_dir,
                                        std::uint16_t lan_port, std::string_view overlay_listen,
                                        std::uint16_t app_port) {
  return {program_text(program), "--gate",
          "--state-dir",         state_dir.string(),
          "--lan-listen",        "0.0.0.0:" + std::to_string(lan_port),
          "--overlay-listen",    std::string(overlay_listen),
          "--app-address",       "127.0.0.1:" + std::to_string(app_port),
          "--exit-with-parent"};
}

Companion::Companion(std::string secret, std::uint16_t lan_port, CompanionCalls calls)
    : secret_(std::move(secret)), calls_(std::move(calls)), lan_port_(lan_port) {}

Companion::~Companion() {
  stop();
}

base::Result<void> Companion::start(std::uint16_t app_port) {
  auto launch = launch_.lock();
  return this->launch(app_port);
}

base::Result<void> Companion::launch(std::uint16_t app_port) {
  // A new launch: whatever ran before is forgotten.
  app_port_.store(app_port);
  std::unique_ptr<GateChild> earlier;
  {
    auto gate = gate_.lock();
    gate->status.reset();
    gate->supervised = false;
    earlier = std::move(gate->child);
  }
  if (earlier) earlier->kill_and_reap();
  earlier.reset();
  // From here on a failure leaves it to the supervisor to try again.
  gate_.lock()->supervised = true;
  const auto program = calls_.find_executable();
  std::error_code error;
  if (!program || !fs::is_regular_file(*program, error))
    return base::fail(std::string(missing_error));
  auto dir = calls_.state_dir();
  if (!dir) return base::fail(dir.error());
  if (auto made = gate_files::make_private_folders(*dir); !made) {
    return base::fail("could not create " + dir->string() + ": " + made.error());
  }
  // A status left by an earlier gate must not pass for the new one's.
  const fs::path status_path = *dir / status_file_name;
  fs::remove(status_path, error);
  if (calls_.write_state_files) calls_.write_state_files();
  // The wait is measured from before the start, so that whatever
  // the gate writes falls within it.
  const auto began = calls_.now();
  auto child = spawn_gate(*program, *dir, app_port);
  if (!child) return base::fail(child.error());
  auto status = await_ready(**child, status_path, began);
  if (!status) return base::fail(status.error());
  if (auto port = port_of(status->lan_address)) lan_port_.store(*port);
  auto gate = gate_.lock();
  gate->last_overlay_address = status->overlay_address;
  gate->status = *std::move(status);
  gate->child = *std::move(child);
  return {};
}

base::Result<std::unique_ptr<GateChild>> Companion::spawn_gate(const fs::path& program,
                                                               const fs::path& state_dir,
                                                               std::uint16_t app_port) {
  // A gate that reported no overlay address leaves none to keep: asked to
  // listen on an empty address, the next one could not start at all.
  std::string overlay_listen = "127.0.0.1:0";
  if (auto gate = gate_.lock();
      gate->last_overlay_address && !gate->last_overlay_address->empty()) {
    overlay_listen = *gate->last_overlay_address;
  }
  platform::posix::SpawnOptions options;
  options.argv = gate_arguments(program, state_dir, lan_port_.load(), overlay_listen, app_port);
  options.env = gate_environment(secret_);
  options.in = platform::posix::Stream::pipe();
  options.out = platform::posix::Stream::null();
  options.err = platform::posix::Stream::null();
  auto spawned = platform::posix::spawn(options);
  if (!spawned) {
    return base::fail("could not start the gate " + program.string() + ": " +
                      start_cause(spawned.error(), options.argv.front()));
  }
  return std::make_unique<GateChild>(spawned->pid, std::move(spawned->in));
}

base::Result<GateStatus> Companion::await_ready(GateChild& child, const fs::path& status_path,
                                                std::chrono::steady_clock::time_point began) {
  for (;;) {
    if (auto text = read_file(status_path)) {
      auto status = parse_status(*text);
      if (is_ready(status)) return *std::move(status);
    }
    auto ended = child.exited();
    if (!ended) return base::fail(ended.error());
    if (*ended) {
      return base::fail("The gate could not listen on port " + std::to_string(lan_port_.load()) +
                        ". Another Quorvane instance may already be running in the tray.");
    }
    if (calls_.now() - began > ready_limit) {
      child.kill_and_reap();
      return base::fail(std::string(not_started_error));
    }
    calls_.poll_pause(ready_poll);
  }
}

void Companion::supervise() {
  if (supervising_.exchange(true)) return;
  // The thread holds the companion only while it checks: a companion that
  // is gone or stopped ends it at its next wake-up.
  std::thread([weak = weak_from_this(), sleep = calls_.sleep] {
    milliseconds delay = supervise_delay;
    for (;;) {
      sleep(delay);
      auto self = weak.lock();
      if (!self || self->stopping_.load()) return;
      delay = self->supervise_once(delay);
    }
  }).detach();
}

milliseconds Companion::supervise_once(milliseconds delay) {
  auto launch = launch_.lock();
  if (stopping_.load()) return delay;
  const std::uint16_t app_port = app_port_.load();
  const bool supervised = gate_.lock()->supervised;
  if (app_port == 0 || !supervised || running()) return supervise_delay;
  calls_.report(restarting_line);
  auto launched = this->launch(app_port);
  if (!launched) {
    ready_.store(false);
    calls_.report(std::string(restart_failed_prefix) + launched.error() + "\n");
    delay = delay_after_failure(delay);
  } else {
    ready_.store(true);
    delay = supervise_delay;
  }
  if (calls_.broadcast) calls_.broadcast();
  return delay;
}

void Companion::stop() {
  stopping_.store(true);
  std::unique_ptr<GateChild> child;
  {
    auto launch = launch_.lock();
    auto gate = gate_.lock();
    gate->status.reset();
    child = std::move(gate->child);
  }
  // A gate keeps its promise to leave once its pipe closes; 200 looks 10 ms
  // apart give it two seconds before it is killed.
  if (child) child->release(200, [] { std::this_thread::sleep_for(milliseconds(10)); });
}

bool Companion::running() {
  auto gate = gate_.lock();
  if (!gate->child || !gate->status) return false;
  auto ended = gate->child->exited();
  return ended && !*ended;
}

std::optional<std::string> Companion::host_key() {
  auto gate = gate_.lock();
  if (!gate->status || gate->status->host_key.empty()) return std::nullopt;
  return gate->status->host_key;
}

std::optional<std::string> Companion::overlay_address() {
  auto gate = gate_.lock();
  if (!gate->status || gate->status->overlay_address.empty()) return std::nullopt;
  return gate->status->overlay_address;
}

}  // namespace gate_companion
