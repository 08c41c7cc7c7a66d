// The tokenizer of terminal output against copying the same bytes.
//
// Tokenizer/<fixture>: the recorded output of a program (plain text,
// coloured compiler output, a full-screen program), repeated to 32 MiB and
// read in the consumer's batches, once through the tokenizer (every token
// looked at) and once copied into a buffer, in the same iteration. The
// counter "ratio" is tokenizer time / copy time, the median over the
// iterations.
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

#include "shared/vt_tokens/tokenizer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t stream_bytes = 32u << 20;
constexpr std::size_t batch = 64u << 10;

// The output reads of a fixture, joined and repeated to `stream_bytes`.
std::string fixture_stream(const std::string& name) {
  std::ifstream in(
      std::string(QUORVANE_SOURCE_DIR) + "/tests/host/core/fixtures/rec/" + name + ".rec",
      std::ios::binary);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  std::string once;
  for (std::size_t at = 0; at < file.size();) {
    const bool typed = file.compare(at, 2, "> ") == 0;
    const std::size_t line_end = file.find('\n', at);
    std::size_t length = 0;
    std::sscanf(file.c_str() + at + (typed ? 2 : 0), "%*d %zu", &length);
    if (!typed) once.append(file, line_end + 1, length);
    at = line_end + 1 + length + 1;
  }
  if (once.empty()) throw std::runtime_error("no fixture " + name);
  std::string stream;
  while (stream.size() < stream_bytes) stream += once;
  return stream;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Tokenizer(benchmark::State& state, const std::string& fixture) {
  const std::string stream = fixture_stream(fixture);
  std::string copy(batch, '\0');
  std::vector<double> ratios;
  std::size_t tokens = 0;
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
    state.SetIterationTime(tokenized);
    ratios.push_back(tokenized / copied);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["tokens"] = static_cast<double>(tokens / state.iterations());
  state.counters["ratio"] = median(ratios);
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
