// What the stream optimiser costs on the output it sees most: a shell's
// coloured listings and prompts, and a full-screen program redrawing itself
// (cursor moves, colours, and its mouse modes and title re-sent each frame).
// The output is fed in 8 KiB chunks, as a session's consumer thread hands it
// over; each iteration also times a plain memcpy of the same bytes, and the
// counter "vs_memcpy" is the optimiser's speed over memcpy's, the median over
// the iterations.
#include "host/stream_opt/stream_opt.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t workload_bytes = 4u << 20;
constexpr std::size_t chunk_bytes = 8192;

std::string repeat_to_size(const std::string& unit) {
  std::string out;
  out.reserve(workload_bytes + unit.size());
  while (out.size() < workload_bytes) out += unit;
  return out;
}

// Listings in colour between prompts that set the title and bracketed paste.
std::string shell_output() {
  std::string unit;
  for (int i = 0; i < 40; ++i) {
    unit += "\x1b[0m\x1b[01;34mdrwxr-xr-x\x1b[0m  2 ann ann  4096 Jan  2 03:04 \x1b[01;34msrc-" +
            std::to_string(i) + "\x1b[0m\r\n-rw-r--r--  1 ann ann 18231 Jan  2 03:04 notes-" +
            std::to_string(i) + ".md\r\n";
  }
  unit += "\x1b[?2004l\r\x1b]0;ann@box: ~/src\a\x1b[32mann@box\x1b[0m:\x1b[34m~/src\x1b[0m$ ";
  unit += "\x1b[?2004hls -l\r\n";
  return repeat_to_size(unit);
}

// One frame of an editor: modes and title re-sent, every row redrawn.
std::string redraw_output() {
  std::string unit =
      "\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b]2;main.cpp - edit\a";
  for (int row = 1; row <= 40; ++row) {
    unit += "\x1b[" + std::to_string(row) + ";1H\x1b[38;5;244m" + std::to_string(row) +
            " \x1b[0m\x1b[38;5;81mint\x1b[0m value_" + std::to_string(row) +
            " = compute(\x1b[38;5;208m42\x1b[0m);\x1b[K";
  }
  unit += "\x1b[41;1H\x1b[7m NORMAL  main.cpp \x1b[0m\x1b[12;9H\x1b[?25h";
  return repeat_to_size(unit);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double optimize_seconds(const std::string& output, std::size_t& kept) {
  std::string_view text(output);
  stream_opt::StreamOpt state;
  kept = 0;
  auto start = Clock::now();
  for (std::size_t at = 0; at < text.size(); at += chunk_bytes) {
    std::string out = stream_opt::optimize(state, text.substr(at, chunk_bytes));
    kept += out.size();
    benchmark::DoNotOptimize(out);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double memcpy_seconds(const std::string& output, std::vector<char>& into) {
  auto start = Clock::now();
  std::memcpy(into.data(), output.data(), output.size());
  benchmark::DoNotOptimize(into.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both are timed back to back in alternating order, so that a drift in the
// machine's load weighs on both alike.
void run(benchmark::State& state, const std::string& output) {
  std::vector<char> into(output.size());
  std::vector<double> rates;
  std::vector<double> memcpy_rates;
  std::vector<double> ratios;
  std::size_t kept = 0;
  int round = 0;
  for (auto _ : state) {
    double ours = 0;
    double copy = 0;
    if (round++ % 2 == 0) {
      ours = optimize_seconds(output, kept);
      copy = memcpy_seconds(output, into);
    } else {
      copy = memcpy_seconds(output, into);
      ours = optimize_seconds(output, kept);
    }
    state.SetIterationTime(ours);
    rates.push_back(output.size() / ours / 1e6);
    memcpy_rates.push_back(output.size() / copy / 1e6);
    ratios.push_back(copy / ours);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
  state.counters["MBps"] = median(rates);
  state.counters["memcpy_MBps"] = median(memcpy_rates);
  state.counters["vs_memcpy"] = median(ratios);
  state.counters["kept"] = static_cast<double>(kept) / output.size();
}

void ShellOutput(benchmark::State& state) {
  run(state, shell_output());
}
BENCHMARK(ShellOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(51);

void FullScreenRedraw(benchmark::State& state) {
  run(state, redraw_output());
}
BENCHMARK(FullScreenRedraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(51);

}  // namespace

BENCHMARK_MAIN();
