// The cost of one full-state broadcast as the host grows: every registered
// window gets its desktop state, every client with a device one snapshot.
//
// Broadcast/<sessions>: one broadcast to 4 windows and 10 clients, with
// 200 sessions in 20 projects or 2,000 in 200; counters "bytes" (sent per
// broadcast) and "windows_bytes"/"clients_bytes".
// BroadcastScaling: both sizes in each iteration; "time_ratio" and
// "bytes_ratio" are large / small, the median over the iterations (the goal
// is at most 12 for ten times the sessions).
//
// Sessions are records in the host's state without a terminal behind them:
// a broadcast reads records only.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/test_seam.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// make_host binds window w to project-w, so every host needs at least this many projects; the
// smallest one here has 20.
constexpr int kWindows = 4;
// Counts both the stored devices and the connected clients, one client for each device. The
// sessions' viewports in make_host pick a device with a literal 10, so the two numbers have to
// change together.
constexpr int kClients = 10;

// A desktop application that only counts what its windows receive.
class CountingLink final : public core::DesktopLink {
 public:
  explicit CountingLink(std::vector<std::string> labels) : labels_(std::move(labels)) {}
  bool connected() const override { return true; }
  std::vector<std::string> window_labels() const override { return labels_; }
  bool has_window(std::string_view label) const override {
    return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
  }
  // The size is that of the payload's JSON text, without the label or the event name. The dump
  // runs inside the broadcast, so its time is part of what is measured.
  void emit_to(std::string_view, std::string_view, const nlohmann::json& payload) override {
    bytes += payload.dump().size();
  }
  void emit_data(std::string_view, std::string_view, std::uint64_t, std::string_view) override {}
  void emit_all(std::string_view, const nlohmann::json&) override {}
  base::Result<core::WindowOpened> open_window(const desktop_pipe::OpenWindow&) override {
    return core::WindowOpened{};
  }
  base::Result<void> window(std::string_view, const std::vector<desktop_pipe::WindowOp>&) override {
    return {};
  }
  void set_taskbar(std::string_view, models::TaskbarState, std::uint32_t) override {}
  void clear_taskbar(std::string_view) override {}
  void close_all_windows() override {}
  void launch_client(std::optional<std::string>) override {}
  // Runs the task at once on the calling thread, so posted work is done before this returns.
  bool post_ui(std::function<void()> task) override {
    task();
    return true;
  }
  void exit() override {}
  void shutdown() override {}

  std::atomic<std::size_t> bytes{0};

 private:
  std::vector<std::string> labels_;
};

// Fills the place of a session's terminal: resizing does nothing, the size is a default one and
// there is no descriptor to read from.
class NoMaster final : public core::Master {
 public:
  void resize(pty_client::PtySize) override {}
  pty_client::PtySize size() const override { return {}; }
  std::optional<int> raw_fd() const override { return std::nullopt; }
};

struct Host {
  std::shared_ptr<CountingLink> link;
  std::shared_ptr<core::Core> core;
  std::shared_ptr<std::atomic<std::size_t>> client_bytes;
  std::filesystem::path dir;
  // Members are destroyed only after this body, so the core is let go by hand first; otherwise the
  // folder with its state file would be removed while this object still held the core.
  ~Host() {
    core.reset();
    std::filesystem::remove_all(dir);
  }
};

// Projects and devices go into the stored state, which the core takes when it is created.
// Sessions, window bindings and clients are put into the running core afterwards.
std::unique_ptr<Host> make_host(int sessions, int projects) {
  auto host = std::make_unique<Host>();
  char pattern[] = "/tmp/broadcast-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // array and not a pointer to a literal.
  host->dir = ::mkdtemp(pattern);
  store::StoredState state = store::StoredState::fresh();
  for (int p = 0; p < projects; ++p) {
    models::Project project;
    project.id = "project-" + std::to_string(p);
    project.name = project.id;
    project.path = (host->dir / project.id).string();
    project.persistent = true;
    std::filesystem::create_directory(project.path);
    state.projects.push_back(project);
    state.project_order.push_back(project.id);
  }
  for (int d = 0; d < kClients; ++d) {
    store::StoredDevice device;
    device.device.id = "device-" + std::to_string(d);
    device.device.name = "Phone " + std::to_string(d);
    state.devices.push_back(device);
  }
  std::vector<std::string> labels;
  for (int w = 0; w < kWindows; ++w) labels.push_back("terminal-" + std::to_string(w));
  host->link = std::make_shared<CountingLink>(labels);
  core::CoreOptions options;
  options.sweeps = false;
  // The only shell profile; its id is the shell_id that each session record below names.
  options.profiles = std::vector<models::ShellProfile>{{"sh", "sh", "/bin/sh", {}, std::nullopt}};
  auto made = core::Core::create(host->link, store::DesktopStore(host->dir / "state.json", state),
                                 std::move(options));
  if (!made) throw std::runtime_error(made.error());
  host->core = *made;
  core::TestSeam::with_inner(*host->core, [&](core::Inner& inner) {
    for (int s = 0; s < sessions; ++s) {
      models::TerminalSession record;
      record.id = "session-" + std::to_string(s);
      // Deals the sessions out in turn, so each project gets the same number: with 200 sessions in
      // 20 projects, session-25 goes to project-5 and every project holds 10.
      record.project_id = "project-" + std::to_string(s % projects);
      record.title = "zsh";
      record.cwd = "/Users/someone/src/project";
      record.shell_id = "sh";
      record.status = "running";
      record.created_at = "2026-01-02T03:04:05.123456789+00:00";
      core::ManagedSession session(record, std::make_unique<NoMaster>(), core::WriterSender{},
                                   nullptr, 120, 40, std::nullopt);
      // Ties each session to one of the ten devices made above: session-13 is viewed by device-3.
      // With 200 sessions each device has 20 viewports, with 2,000 it has 200.
      session.note_viewport(core::TerminalController::remote("device-" + std::to_string(s % 10)),
                            80, 24, Clock::now());
      inner.sessions->emplace(record.id, std::move(session));
      // The map and the order list have to name the same sessions, so both are filled in the same
      // step.
      inner.session_order.push_back(record.id);
    }
    for (int w = 0; w < kWindows; ++w)
      inner.windows.bind(labels[w], "project-" + std::to_string(w));
  });
  host->client_bytes = std::make_shared<std::atomic<std::size_t>>(0);
  for (int c = 0; c < kClients; ++c) {
    core::RemoteClient client;
    client.device_id = "device-" + std::to_string(c);
    client.last_activity_ms = host->core->clock().unix_ms();
    // The callback holds its own reference to the counter, so the counter lives as long as any
    // client that can still send, whatever becomes of the Host. Returning true reports the text as
    // sent.
    client.send = [bytes = host->client_bytes](std::string text) {
      *bytes += text.size();
      return true;
    };
    host->core->remote_clients().add_client("client-" + std::to_string(c), std::move(client));
  }
  return host;
}

// One broadcast: (seconds, window bytes, client bytes).
std::tuple<double, std::size_t, std::size_t> one_broadcast(Host& host) {
  // Both counters start from zero, outside the timed part, so that the sizes belong to this
  // broadcast alone. They are read right after broadcast() returns, which means only what was
  // handed over by then is counted.
  host.link->bytes = 0;
  *host.client_bytes = 0;
  const auto start = Clock::now();
  host.core->broadcast();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, host.link->bytes.load(), host.client_bytes->load()};
}

// The host is built before the loop, so its cost is not timed. One project per ten sessions gives
// 20 projects for 200 sessions and 200 for 2,000. The counters show the sizes of the last
// iteration.
void Broadcast(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  auto host = make_host(sessions, sessions / 10);
  std::size_t windows = 0, clients = 0;
  for (auto _ : state) {
    auto [seconds, w, c] = one_broadcast(*host);
    windows = w;
    clients = c;
  }
  state.counters["bytes"] = static_cast<double>(windows + clients);
  state.counters["windows_bytes"] = static_cast<double>(windows);
  state.counters["clients_bytes"] = static_cast<double>(clients);
}
BENCHMARK(Broadcast)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// Keeps both hosts alive and runs them one after the other in each iteration, so a slow spell of
// the machine tends to touch both sides of a ratio. The time the library reports is that of the
// two broadcasts together; the comparison is in the counters.
void BroadcastScaling(benchmark::State& state) {
  auto small = make_host(200, 20);
  auto large = make_host(2000, 200);
  std::vector<double> time_ratios, byte_ratios;
  for (auto _ : state) {
    auto [small_seconds, sw, sc] = one_broadcast(*small);
    auto [large_seconds, lw, lc] = one_broadcast(*large);
    // A large broadcast of 20 ms against a small one of 2 ms gives 10.
    time_ratios.push_back(large_seconds / small_seconds);
    byte_ratios.push_back(static_cast<double>(lw + lc) / static_cast<double>(sw + sc));
  }
  // Takes a copy because nth_element reorders it. The 15 iterations give index 7, the eighth
  // smallest value; an even count would give the upper of the two middle ones. The list must not
  // be empty.
  auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  state.counters["time_ratio"] = median(time_ratios);
  state.counters["bytes_ratio"] = median(byte_ratios);
}
BENCHMARK(BroadcastScaling)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
