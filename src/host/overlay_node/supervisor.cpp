// One supervisor step and the node's command line and environment (see
// supervisor.hpp).
#include "host/overlay_node/supervisor.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "host/overlay_node/status.hpp"
#include "platform/posix/spawn.hpp"

namespace overlay_node {
namespace {

namespace fs = std::filesystem;

// The caller holds the lock; the copy stays valid after it is released.
View view_of(const OverlayProcess& process) {
  return View{process.launched, process.status, process.error};
}

// A file that cannot be opened or parsed gives none, which `step` stores over the previous status
// until a later step reads a good one.
std::optional<models::OverlayNodeStatus> read_status(const fs::path& dir) {
  std::ifstream in(dir / status_file_name, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  return parse_status(text);
}

}  // namespace

std::chrono::seconds restart_delay(std::uint32_t failures) {
  // The cap keeps a saturated count from shifting past the type's width: 1 gives 2 << 1 = 4, 4
  // gives 32, and 5 gives 64, cut to 60.
  const std::uint32_t shift = std::min<std::uint32_t>(failures, 5);
  return std::chrono::seconds(std::min<std::uint32_t>(2u << shift, 60));
}

std::vector<std::string> node_arguments(const fs::path& state_dir, std::string_view serve_to,
                                        const models::OverlayRelays& relays) {
  return {"--state-dir",         state_dir.string(), "--serve-to",
          std::string(serve_to), "--relays",         models::OverlayRelays::node_argument(relays),
          "--exit-with-parent"};
}

std::vector<std::string> node_environment(const std::vector<std::string>& environment,
                                          const models::OverlayRelays& relays) {
  // The "=" belongs to the prefix so that a variable whose name merely starts with this one is
  // kept.
  const std::string prefix = std::string(token_variable) + "=";
  std::vector<std::string> out;
  for (const auto& line : environment) {
    if (!line.starts_with(prefix)) out.push_back(line);
  }
  if (relays.token) out.push_back(prefix + *relays.token);
  return out;
}

// With the child gone, the next step has nothing to poll, so one death is never counted twice.
void OverlayProcess::stop() {
  if (child) child->kill_and_reap();
  child.reset();
  status.reset();
}

Supervisor::Supervisor(Calls calls) : calls_(std::move(calls)) {}

Supervisor::Step Supervisor::step(const models::OverlayRelays& choice) {
  // The preconditions are decided before the lock: the lookup reads the
  // file system and the gate answers under its own lock.
  std::optional<std::string_view> problem;
  // The first failing check names the problem, and the checks after it are not run.
  if (calls_.disabled()) {
    problem = disabled_problem;
  } else if (auto exe = calls_.find_executable(); !exe || !fs::is_regular_file(*exe)) {
    problem = missing_problem;
  } else if (!calls_.overlay_address()) {
    problem = no_gate_problem;
  }

  auto process = process_.lock();
  Step out;
  out.before = view_of(*process);
  // Tested under the lock, because `close` may have run while the preconditions were being
  // decided.
  if (process->closed) {
    out.after = out.before;
    return out;
  }
  if (problem) {
    // The count and the pause survive this stop, so a pending pause still applies once the
    // precondition holds again.
    process->stop();
    process->error = std::string(*problem);
    out.after = view_of(*process);
    return out;
  }
  // Only a failed start below sets an error again, so a step that merely waits out a pause shows
  // none.
  process->error.reset();
  bool running = false;
  if (process->child) {
    auto exited = process->child->exited();
    // Changed settings take neither branch below: the old node is stopped and replaced without
    // counting a death.
    const bool same = process->launched == choice;
    // A poll that gives no answer is treated like an exit.
    if (exited && !*exited && same) {
      running = true;
      auto dir = calls_.state_dir();
      process->status = dir ? read_status(*dir) : std::nullopt;
    } else if (same) {
      // Died under unchanged settings: wait longer each time.
      if (process->failures < std::numeric_limits<std::uint32_t>::max()) ++process->failures;
      // The first death raises the count from 0 to 1, so the next start is 4 s away.
      process->next_start = calls_.now() + restart_delay(process->failures);
    }
  }
  if (!running) {
    // Reaps a dead node or ends one with outdated settings before another starts, so two never run
    // together.
    process->stop();
    if (!process->next_start || *process->next_start <= calls_.now()) {
      // A failed start adds no death and sets no pause, so the next step tries again.
      if (auto started = spawn(*process, choice); !started) process->error = started.error();
    }
  }
  // Being launched is not enough: a node that keeps dying before it reports a home relay goes on
  // lengthening its pause.
  if (process->status && process->status->home_relay) {
    process->failures = 0;
    process->next_start.reset();
  }
  out.after = view_of(*process);
  return out;
}

// Runs under the lock, after `stop`. It asks for the executable and the gate again, since either
// may have gone since `step` checked them.
base::Result<void> Supervisor::spawn(OverlayProcess& process, const models::OverlayRelays& choice) {
  auto exe = calls_.find_executable();
  if (!exe || !fs::is_regular_file(*exe)) return base::fail(std::string(missing_failure));
  auto serve_to = calls_.overlay_address();
  if (!serve_to) return base::fail(std::string(no_gate_problem));
  auto dir = calls_.state_dir();
  if (!dir) return std::move(dir).take_error();
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) return base::fail("could not create " + dir->string() + ": " + error.message());
  // A file left by an earlier node would otherwise be read as this one's status, and its home
  // relay would clear the death count.
  fs::remove(*dir / status_file_name, error);

  platform::posix::SpawnOptions options;
  options.argv.push_back(exe->string());
  for (auto& argument : node_arguments(*dir, *serve_to, choice)) {
    options.argv.push_back(std::move(argument));
  }
  options.env = node_environment(calls_.environment(), choice);
  options.in = platform::posix::Stream::pipe();
  options.out = platform::posix::Stream::null();
  options.err = platform::posix::Stream::null();
  auto spawned = platform::posix::spawn(options);
  if (!spawned) {
    // The spawn's text names the program again; keep only the system's.
    std::string cause = spawned.error();
    const std::string repeated = "could not start " + exe->string() + ": ";
    if (cause.starts_with(repeated)) cause.erase(0, repeated.size());
    return base::fail("could not start the overlay node " + exe->string() + ": " + cause);
  }
  // The child object takes over the pipe's write end along with the pid; closing that end is how
  // the node learns that the host is gone.
  process.child = std::make_unique<gate_companion::GateChild>(spawned->pid, std::move(spawned->in));
  // Recorded only after a successful start, so a failed one leaves the previous set here.
  process.launched = choice;
  process.status.reset();
  return {};
}

// Starts nothing itself; the next step finds no child and no pause, and may start a node at once.
void Supervisor::retry() {
  auto process = process_.lock();
  process->stop();
  process->failures = 0;
  process->next_start.reset();
}

// Waits for a step in progress to release the lock, so a node that step has just started is
// stopped too.
void Supervisor::close() {
  auto process = process_.lock();
  process->stop();
  process->closed = true;
}

View Supervisor::view() {
  // The temporary lock lives until the end of the full expression, so the copy is made under it.
  return view_of(*process_.lock());
}

std::uint32_t Supervisor::failures() {
  return process_.lock()->failures;
}

std::optional<Instant> Supervisor::next_start() {
  return process_.lock()->next_start;
}

}  // namespace overlay_node
