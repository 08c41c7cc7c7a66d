// The history's cap on a full-screen program against one reading of its
// tokens.
//
// HistoryCap/<fixture>: the recorded output of a full-screen program (one
// that comes and goes, or with its screen switches taken out so that it
// stays on the alternate screen), repeated to 16 MiB, appended to a history
// in the consumer's batches and capped as the output handler caps it (past
// 2 MiB, room for an eighth at once), so that every cut on the alternate
// screen compacts the cut bytes into the segments; and, in the same
// iteration, the compaction's token reader alone over the same bytes, every
// token looked at. The counter "ratio" is capping time / reading time, the
// median over the iterations: how many readings of its bytes the compaction
// costs, model, final pass and cut included. "cut_MiB" is how much the
// capping cut, "segment_KiB" what the segments held at the end.
// QUORVANE_BENCH_MIB sets the stream's size in MiB (a short run under
// callgrind: `--toggle-collect='replay_compact::journal_screen::compact*'`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/history/history.hpp"
#include "host/replay_compact/tokens.hpp"
#include "rec_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t batch = 64u << 10;
// The history the output handler keeps per session.
constexpr std::size_t history_cap = 2u << 20;

std::size_t stream_bytes() {
  const char* mib = std::getenv("QUORVANE_BENCH_MIB");
  const long asked = mib ? std::atol(mib) : 0;
  return static_cast<std::size_t>(asked > 0 ? asked : 16) << 20;
}

void HistoryCap(benchmark::State& state, const std::string& fixture, bool stay) {
  const std::string stream = bench_fixtures::fixture_stream(fixture, stream_bytes(), stay);
  std::vector<double> ratios;
  std::size_t cut = 0;
  std::size_t segment_bytes = 0;
  for (auto _ : state) {
    history::History h;
    h.grids = {{0, 80, 24}};
    journal_modes::JournalModes live;
    auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      const std::string_view chunk = std::string_view(stream).substr(at, batch);
      h.append(chunk, live);
      if (h.text.size() > history_cap) h.cap(history_cap - history_cap / 8, at + chunk.size());
    }
    const double capped = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    std::size_t tokens = 0;
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      tokens += bench_fixtures::compaction_tokens(std::string_view(stream).substr(at, batch));
    }
    benchmark::DoNotOptimize(tokens);
    const double read = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(capped);
    ratios.push_back(capped / read);
    cut = stream.size() - h.text.size();
    segment_bytes = 0;
    for (const history::Segment& segment : h.segments) segment_bytes += segment.text.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["ratio"] = bench_fixtures::median(ratios);
  state.counters["cut_MiB"] = static_cast<double>(cut) / (1 << 20);
  state.counters["segment_KiB"] = static_cast<double>(segment_bytes) / 1024;
}
BENCHMARK_CAPTURE(HistoryCap, fullscreen, std::string("htop"), false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(HistoryCap, fullscreen_staying, std::string("htop"), true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(HistoryCap, editor, std::string("vim"), false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(HistoryCap, editor_staying, std::string("vim"), true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
