// The output handler's cost against the transport it sits behind.
//
// OutputHandler/<fixture>: the recorded output of a program (plain text,
// coloured compiler output, a full-screen program that comes and goes, the
// same program staying on the alternate screen), repeated to 32 MiB, goes
// through what the host does with a session's output after reading it (the
// consumer's cut at character boundaries, the stream optimiser, and
// Core::on_terminal_data with every scanner, the history and the fan-out to
// a window and a phone), and, in the same iteration, the same bytes through
// the terminal keeper: a child writes them into a raw terminal the keeper
// holds and this process reads them from the keeper's data frames. The
// counter "ratio" is handler time / keeper time, the median over the
// iterations; the goal is under 0.1. QUORVANE_BENCH_MIB sets the stream's
// size in MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "host/core/clients.hpp"
#include "host/core/consumer.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/test_seam.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/stream_opt/stream_opt.hpp"
#include "keeper_bench_client.hpp"
#include "rec_fixture.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using keeper_bench::Keeper;
namespace protocol = keeper_protocol;
namespace control = protocol::control;

// 32 MiB; QUORVANE_BENCH_MIB asks for another size. A smaller one keeps a
// run under callgrind short, but costs per byte read lower: nothing is cut
// from the history until its first 2 MiB are in.
std::size_t stream_bytes() {
  const char* mib = std::getenv("QUORVANE_BENCH_MIB");
  const long asked = mib ? std::atol(mib) : 0;
  return static_cast<std::size_t>(asked > 0 ? asked : 32) << 20;
}

std::string fixture_stream(const std::string& name, bool stay = false) {
  return bench_fixtures::fixture_stream(name, stream_bytes(), stay);
}

class NoMaster final : public core::Master {
 public:
  void resize(pty_client::PtySize) override {}
  pty_client::PtySize size() const override { return {24, 80, 0, 0}; }
  std::optional<int> raw_fd() const override { return std::nullopt; }
};
class NoKiller final : public core::Killer {
 public:
  void kill() override {}
};

std::shared_ptr<core::Core> make_core(const std::filesystem::path& dir) {
  core::CoreOptions options;
  options.keeper_launch_from = [] {
    return base::Result<pty_client::PtyClient::LaunchFrom>(base::fail("no keeper"));
  };
  options.profiles = std::vector<models::ShellProfile>{};
  options.sweeps = false;
  auto made = core::Core::create(
      std::make_shared<core::HeadlessLink>(nullptr),
      store::DesktopStore(dir / "state.json", store::StoredState::fresh()), std::move(options));
  if (!made) throw std::runtime_error("no core");
  return *made;
}

// Seconds for the host's side: a fresh session fed the stream in the
// consumer's batches.
double handler_seconds(core::Core& core, const std::string& stream, const std::string& id) {
  auto [sender, receiver] = core::writer_channel();
  models::TerminalSession record;
  record.id = id;
  record.project_id = "p";
  record.status = "running";
  core::TestSeam::with_inner(core, [&](core::Inner& inner) {
    inner.sessions->clear();
    inner.sessions->emplace(
        id, core::ManagedSession(record, std::make_unique<NoMaster>(), std::move(sender),
                                 std::make_unique<NoKiller>(), 80, 24, std::nullopt));
    inner.windows.bind("w", "p");
    inner.windows.subscribe("w", id);
  });
  // A phone views it too: its messages are written, then dropped.
  core::RemoteClient phone;
  phone.device_id = "phone";
  phone.viewing = {id};
  phone.send = [](std::string) { return true; };
  core.remote_clients().add_client("phone", std::move(phone));
  const auto start = Clock::now();
  stream_opt::StreamOpt optimiser;
  std::string pending;
  for (std::size_t at = 0; at < stream.size(); at += core::batch_bytes) {
    pending.append(stream, at, core::batch_bytes);
    std::string text = stream_opt::optimize(optimiser, core::take_utf8_prefix(pending));
    if (!text.empty()) core.on_terminal_data(id, std::move(text));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the keeper to carry the bytes from a child's raw terminal to
// this process.
double keeper_seconds(Keeper& keeper, const std::filesystem::path& file, std::size_t bytes,
                      const std::string& id) {
  const auto start = Clock::now();
  keeper.spawn(id, {"sh", "-c", "stty raw -echo; exec cat " + file.string()});
  std::size_t got = 0;
  while (got < bytes) {
    auto frame = keeper.next();
    if (!frame) continue;
    if (auto* data = std::get_if<protocol::Data>(&*frame); data && data->id == id) {
      got += data->bytes.size();
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  keeper.send(control::Close{id});
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void OutputHandler(benchmark::State& state, const std::string& fixture, bool stay = false) {
  Keeper keeper;
  const std::string stream = fixture_stream(fixture, stay);
  const auto dir = std::filesystem::temp_directory_path() / ("handler-bench-" + fixture);
  std::filesystem::create_directories(dir);
  const auto file = dir / "stream";
  std::ofstream(file, std::ios::binary) << stream;
  auto core = make_core(dir);
  std::vector<double> handler_rates, keeper_rates, ratios;
  int round = 0;
  for (auto _ : state) {
    const std::string id = "s" + std::to_string(round);
    double handled = 0;
    double carried = 0;
    if (round++ % 2 == 0) {
      handled = handler_seconds(*core, stream, id);
      carried = keeper_seconds(keeper, file, stream.size(), id);
    } else {
      carried = keeper_seconds(keeper, file, stream.size(), id);
      handled = handler_seconds(*core, stream, id);
    }
    state.SetIterationTime(handled);
    handler_rates.push_back(stream.size() / handled / (1 << 20));
    keeper_rates.push_back(stream.size() / carried / (1 << 20));
    ratios.push_back(handled / carried);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["handler_MiBps"] = median(handler_rates);
  state.counters["keeper_MiBps"] = median(keeper_rates);
  state.counters["ratio"] = median(ratios);
  std::filesystem::remove_all(dir);
}
BENCHMARK_CAPTURE(OutputHandler, plain, std::string("plain"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(OutputHandler, compiler, std::string("compiler"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(OutputHandler, fullscreen, std::string("htop"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(OutputHandler, fullscreen_staying, std::string("htop"), true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
