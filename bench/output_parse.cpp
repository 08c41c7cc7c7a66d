// The attach client's reading of live output: a recorded program's output
// cut into the host's batches of 8 KiB, each written as a session.output
// line, then every line parsed as the client's reader parses it.
//
// OutputParse/<fixture>: counter "ratio" is the time of the parse over the
// time of copying the same lines (the floor any reading of them sets),
// measured in the same iteration; "bytes_per_second" is of the lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/messages/server_message.hpp"
#include "rec_fixture.hpp"
#include "shared/codec/value.hpp"

namespace {

constexpr std::size_t stream_bytes = 8 << 20;
constexpr std::size_t batch = 8192;
const char* const fixtures[] = {"htop", "compiler", "plain"};

std::vector<std::string> output_lines(const std::string& fixture) {
  const std::string stream = bench_fixtures::fixture_stream(fixture, stream_bytes);
  std::vector<std::string> lines;
  std::uint64_t offset = 0;
  for (std::size_t at = 0; at < stream.size(); at += batch) {
    std::string text = stream.substr(at, batch);
    // Whole characters only, as the consumer cuts them.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
      text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    const std::size_t size = text.size();
    lines.push_back(messages::write_server_message(messages::server::SessionOutput{
        "0f8fad5b-d9cb-469f-a165-70867728950e", std::move(text), offset}));
    offset += size;
  }
  return lines;
}

void OutputParse(benchmark::State& state) {
  const std::vector<std::string> lines = output_lines(fixtures[state.range(0)]);
  std::size_t output = 0;
  std::vector<double> ratios;
  std::string copy;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) {
      copy.assign(line);
      benchmark::DoNotOptimize(copy.data());
    }
    const auto copied = std::chrono::steady_clock::now();
    output = 0;
    for (const std::string& line : lines) {
      auto parsed = codec::parse(line);
      if (!parsed) state.SkipWithError("a line did not parse");
      output += line.size();
      benchmark::DoNotOptimize(parsed);
    }
    const auto parsed = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(parsed - copied).count() /
                     std::chrono::duration<double>(copied - start).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output));
  state.SetLabel(fixtures[state.range(0)]);
}

}  // namespace

BENCHMARK(OutputParse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
