// The host's writing of live output for its clients: 16 MiB of a recorded
// program cut into the consumer's batches of 8 KiB, each written as a
// session.output message and queued behind the others, as for a client
// that reads slower than the session writes. The queue is emptied from its
// front once it holds `depth` MiB, and the memory given back to the system
// after each iteration, as a client's queue is after a flood.
//
// OutputMessages/<fixture>/<depth>: counters "faults_per_mib" (page faults
// per MiB of output) and "bytes_per_second" of output.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <deque>
#include <string>
#include <string_view>

#include "host/messages/server_message.hpp"
#include "rec_fixture.hpp"

namespace {

constexpr std::size_t stream_bytes = 16 << 20;
constexpr std::size_t batch = 8192;
const char* const fixtures[] = {"htop", "compiler"};

long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void OutputMessages(benchmark::State& state) {
  const std::string stream = bench_fixtures::fixture_stream(fixtures[state.range(0)], stream_bytes);
  const std::size_t depth = static_cast<std::size_t>(state.range(1)) << 20;
  state.SetLabel(fixtures[state.range(0)]);
  long faults = 0;
  for (auto _ : state) {
    const long before = page_faults();
    std::deque<std::string> queue;
    std::size_t queued = 0;
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      const std::string_view text = std::string_view(stream).substr(at, batch);
      queue.push_back(messages::write_server_message(messages::server::SessionOutput{
          "4c651df8-2f6e-4d7b-9a51-0c5b1e0f7a3d", std::string(text), at}));
      queued += queue.back().size();
      while (queued > depth) {
        queued -= queue.front().size();
        queue.pop_front();
      }
    }
    queue.clear();
    faults += page_faults() - before;
    state.PauseTiming();
    std::deque<std::string>().swap(queue);
    ::malloc_trim(0);
    state.ResumeTiming();
  }
  const double mib = static_cast<double>(stream.size()) / (1 << 20);
  state.counters["faults_per_mib"] = static_cast<double>(faults) / state.iterations() / mib;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

}  // namespace

BENCHMARK(OutputMessages)
    ->ArgsProduct({{0, 1}, {0, 32}})
    ->ArgNames({"fixture", "depth_mib"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
