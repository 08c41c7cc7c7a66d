// The tokenizer of terminal output against copying the same bytes.
//
// Tokenizer/<fixture>: the recorded output of a program (plain text,
// coloured compiler output, a full-screen program), repeated to 32 MiB and
// read in the consumer's batches, once through the tokenizer (every token
// looked at) and once copied into a buffer, in the same iteration. The
// counter "ratio" is tokenizer time / copy time, the median over the
// iterations. The counter "vs_compaction" is tokenizer time / the time of the
// replay compaction's token reading over the same batches: the tokenizer's
// ground reading taken a token at a time, in the compaction's own reading
// (line ends as controls), as its screen model takes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/replay_compact/tokens.hpp"
#include "rec_fixture.hpp"
#include "shared/vt_tokens/tokenizer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t stream_bytes = 32u << 20;
constexpr std::size_t batch = 64u << 10;

std::string fixture_stream(const std::string& name) {
  return bench_fixtures::fixture_stream(name, stream_bytes);
}

void Tokenizer(benchmark::State& state, const std::string& fixture) {
  const std::string stream = fixture_stream(fixture);
  std::string copy(batch, '\0');
  std::vector<double> ratios;
  std::vector<double> against_compaction;
  std::size_t tokens = 0;
  std::size_t compaction_count = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    vt_tokens::Tokenizer tokenizer;
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      tokenizer.read(std::string_view(stream).substr(at, batch), [&](const vt_tokens::Token& t) {
        tokens += t.length != 0;
        benchmark::DoNotOptimize(t.code);
      });
    }
    const double tokenized = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      const std::size_t n = std::min(batch, stream.size() - at);
      std::memcpy(copy.data(), stream.data() + at, n);
      benchmark::ClobberMemory();
    }
    const double copied = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      compaction_count +=
          bench_fixtures::compaction_tokens(std::string_view(stream).substr(at, batch));
    }
    const double compacted = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(tokenized);
    ratios.push_back(tokenized / copied);
    against_compaction.push_back(tokenized / compacted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["tokens"] = static_cast<double>(tokens / state.iterations());
  state.counters["ratio"] = bench_fixtures::median(ratios);
  state.counters["vs_compaction"] = bench_fixtures::median(against_compaction);
  state.counters["compaction_tokens"] = static_cast<double>(compaction_count / state.iterations());
}
BENCHMARK_CAPTURE(Tokenizer, plain, std::string("plain"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(Tokenizer, compiler, std::string("compiler"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(Tokenizer, fullscreen, std::string("htop"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
