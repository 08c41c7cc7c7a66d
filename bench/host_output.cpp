// Throughput and memory of the host's session path.
//
// HostThroughput: bytes per second from a program writing into its terminal,
// through the keeper, the host's link, reader and consumer threads and the
// output handler, to the hand-off to a window; and, in the same iteration,
// the same program read straight from a raw terminal. The counter "ratio" is
// host / raw (the goal is at least 0.8), the median over the iterations.
//
// HostResidentMemory: the host process's resident memory for 100 idle
// sessions and for 10 sessions whose histories are full, per session.
//
// Core runs in the benchmark's process (which is then the host) with a
// private runtime, data and home folder; its keeper is the built executable.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/spawn_request.hpp"
#include "host/core/test_seam.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/pty_client/pty_client.hpp"
#include "platform/pty/pty.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/security/process.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A keeper whose application leaves with sessions running starts the
// application again: that would be this benchmark, which then leaves at once.
constexpr const char* started_by_keeper = "QUORVANE_BENCH_STARTED_BY_KEEPER";
const bool leave_when_started_by_keeper = [] {
  if (std::getenv(started_by_keeper) != nullptr) std::_Exit(0);
  return true;
}();

// Many history caps over (a session keeps 2 MiB).
constexpr std::size_t flood_bytes = 64u << 20;

// Counts what the output handler hands to windows.
class CountingLink final : public core::HeadlessLink {
 public:
  CountingLink() : HeadlessLink([] {}) {}
  void emit_data(std::string_view, std::string_view, std::uint64_t,
                 std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      bytes_ += text.size();
    }
    more_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    bytes_ = 0;
  }
  // False when `bytes` did not come within `limit`.
  bool wait_for(std::size_t bytes, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return more_.wait_for(lock, limit, [&] { return bytes_ >= bytes; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::size_t bytes_ = 0;
};

class Host {
 public:
  Host() {
    char pattern[] = "/tmp/host-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* sub : {"run", "tmp", "home", "data"}) {
      fs::create_directory(root_ / sub);
      fs::permissions(root_ / sub, fs::perms::owner_all);
    }
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv(started_by_keeper, "1", 1);
    store::StoredState state = store::StoredState::fresh();
    models::Project project;
    project.id = "bench";
    project.name = "bench";
    project.path = root_.string();
    project.persistent = true;
    state.projects.push_back(project);
    state.project_order.push_back("bench");
    core::CoreOptions options;
    options.keeper_launch_from = [copies = root_ / "data/host"] {
      return base::Result<pty_client::PtyClient::LaunchFrom>(
          pty_client::PtyClient::LaunchFrom{QUORVANE_EXE, copies});
    };
    options.idle_and_outdated = [](pty_client::PtyClient&) { return false; };
    options.profiles = std::vector<models::ShellProfile>{shell({})};
    link = std::make_shared<CountingLink>();
    auto made = core::Core::create(link, store::DesktopStore(root_ / "state.json", state), options);
    if (!made) throw std::runtime_error(made.error());
    core = *made;
    if (!core->initialize()) throw std::runtime_error("the core did not start");
  }
  ~Host() {
    if (auto client = core->keeper_client()) {
      const auto pid = client->keeper_pid();
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      security::imp::wait_for_exit(static_cast<std::int32_t>(pid), 5000ms);
    }
    core->set_exiting();
    core->shutdown();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static models::ShellProfile shell(std::vector<std::string> args) {
    return models::ShellProfile{"sh", "sh", "/bin/sh", std::move(args), std::nullopt};
  }

  // A session of /bin/sh with `args`; throws when it does not open.
  std::string spawn(std::vector<std::string> args) {
    core::SpawnRequest request;
    request.project_id = "bench";
    request.profile = shell(std::move(args));
    request.folder = "/";
    request.size = std::make_pair(std::uint16_t{120}, std::uint16_t{40});
    auto session = core->spawn_session(request);
    if (!session) throw std::runtime_error(session.error());
    return session->id;
  }

  // Waits until the session's output reaches `bytes`.
  void wait_output(const std::string& id, std::uint64_t bytes) {
    const auto deadline = Clock::now() + 60s;
    for (;;) {
      auto buffer = core->viewers().session_buffer(id);
      if (buffer && buffer->end_offset >= bytes) return;
      if (Clock::now() > deadline) throw std::runtime_error("the session's output did not come");
      std::this_thread::sleep_for(5ms);
    }
  }

  std::shared_ptr<CountingLink> link;
  std::shared_ptr<core::Core> core;

 private:
  fs::path root_;
};

std::vector<std::pair<std::string, std::string>> plain_env() {
  return {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
}

// The raw baseline: the same program on a terminal read directly, in reads
// as large as the host's reader makes.
double raw_seconds(std::size_t bytes) {
  auto pair = platform::pty::open({120, 40});
  if (!pair) throw std::runtime_error(pair.error());
  const auto start = Clock::now();
  auto child = platform::pty::spawn(
      {{"head", "-c", std::to_string(bytes), "/dev/zero"}, plain_env(), std::nullopt},
      pair->slave.get());
  if (!child) throw std::runtime_error(child.error());
  pair->slave.reset();
  std::vector<char> buffer(16384);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::read(pair->master.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  child->wait();
  return seconds;
}

// Seconds from the word that starts the program (it waits for a line, so
// that the window is watching before the flood) to the hand-off of its last
// byte.
double host_seconds(Host& host, std::size_t bytes) {
  const std::string id = host.spawn(
      {"-c", "echo ready; read go; exec head -c " + std::to_string(bytes) + " /dev/zero"});
  // Only a window bound to a project follows sessions.
  core::TestSeam::with_inner(*host.core,
                             [](core::Inner& inner) { inner.windows.bind("bench", "bench"); });
  host.core->subscribe_window("bench", id);
  host.wait_output(id, 1);  // "ready": the terminal is set up
  host.link->reset();
  const auto start = Clock::now();
  host.core->write_input(id, "\n");
  if (!host.link->wait_for(bytes, 120s)) throw std::runtime_error("the flood did not arrive");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  host.core->close_session(id);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each iteration measures both paths back to back, in alternating order so
// that a drift in the machine's load weighs on both alike.
void HostThroughput(benchmark::State& state) {
  Host host;
  std::vector<double> raw_rates;
  std::vector<double> host_rates;
  std::vector<double> ratios;
  int round = 0;
  for (auto _ : state) {
    double raw = 0;
    double hosted = 0;
    if (round++ % 2 == 0) {
      raw = raw_seconds(flood_bytes);
      hosted = host_seconds(host, flood_bytes);
    } else {
      hosted = host_seconds(host, flood_bytes);
      raw = raw_seconds(flood_bytes);
    }
    state.SetIterationTime(hosted);
    raw_rates.push_back(flood_bytes / raw / 1e6);
    host_rates.push_back(flood_bytes / hosted / 1e6);
    ratios.push_back(raw / hosted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * flood_bytes));
  state.counters["raw_MBps"] = median(raw_rates);
  state.counters["host_MBps"] = median(host_rates);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(HostThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

void HostResidentMemory(benchmark::State& state) {
  constexpr int idle = 100;
  constexpr int full = 10;
  for (auto _ : state) {
    Host host;
    // One session first: what every session shares (the keeper link, the
    // allocator's arenas for the session threads) is not counted per session.
    host.wait_output(host.spawn({}), 1);
    std::this_thread::sleep_for(300ms);
    const long before = resident_kib();
    std::vector<std::string> ids;
    for (int i = 0; i < idle; ++i) ids.push_back(host.spawn({}));
    for (const auto& id : ids) host.wait_output(id, 1);  // each shows its prompt
    std::this_thread::sleep_for(300ms);
    const long idle_kib = resident_kib();
    // Lines of text, half again as much as a history keeps.
    for (int i = 0; i < full; ++i) {
      ids.push_back(host.spawn(
          {"-c", "yes 'a line of output as a build tool might print it, 0123456789' | head -c " +
                     std::to_string(3u << 20) + "; exec sleep 600"}));
    }
    for (int i = idle; i < idle + full; ++i) host.wait_output(ids[i], 3u << 20);
    std::this_thread::sleep_for(300ms);
    const long full_kib = resident_kib();
    state.counters["before_KiB"] = before;
    state.counters["idle_session_KiB"] = static_cast<double>(idle_kib - before) / idle;
    state.counters["full_session_KiB"] = static_cast<double>(full_kib - idle_kib) / full;
    for (const auto& id : ids) host.core->close_session(id);
  }
}
BENCHMARK(HostResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
