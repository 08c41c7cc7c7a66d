// Throughput and memory of the terminal keeper.
//
// KeeperThroughput: bytes per second from a child writing into its terminal
// to a client reading the keeper's data frames, and, in the same iteration,
// the same child read straight from a raw terminal: the counter "ratio" is
// keeper / raw (the goal is at least 0.9), the median over the iterations.
//
// KeeperResidentMemory: the keeper's resident memory when fresh, with 100
// idle sessions, and with 10 sessions whose rings are full.
//
// The keeper runs in a child process of the benchmark, with a private
// runtime directory.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "keeper_bench_client.hpp"
#include "platform/posix/fd.hpp"
#include "platform/pty/pty.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using keeper_bench::Keeper;
using keeper_bench::plain_env;
namespace protocol = keeper_protocol;
namespace control = protocol::control;

// Large enough that the ring trims many times over (its capacity is 4 MiB).
constexpr std::size_t flood_bytes = 256u << 20;

// The raw baseline: the same child on a terminal read directly.
double raw_seconds(std::size_t bytes) {
  auto pair = platform::pty::open({120, 40});
  if (!pair) throw std::runtime_error(pair.error());
  auto start = Clock::now();
  auto child = platform::pty::spawn(
      {{"head", "-c", std::to_string(bytes), "/dev/zero"}, plain_env(), std::nullopt},
      pair->slave.get());
  if (!child) throw std::runtime_error(child.error());
  pair->slave.reset();
  std::vector<char> buffer(16384);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::read(pair->master.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  child->wait();
  return seconds;
}

// Seconds from the spawn request to the last byte of the child's output
// read from the keeper's data frames.
double keeper_seconds(Keeper& keeper, const std::string& id, std::size_t bytes,
                      std::size_t& frames) {
  auto start = Clock::now();
  keeper.spawn(id, {"head", "-c", std::to_string(bytes), "/dev/zero"});
  std::size_t got = 0;
  while (got < bytes) {
    auto frame = keeper.next();
    if (!frame) continue;
    if (auto* data = std::get_if<protocol::Data>(&*frame); data && data->id == id) {
      got += data->bytes.size();
      ++frames;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  keeper.send(control::Close{id});
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each iteration measures both paths back to back, in alternating order so
// that a drift in the machine's load weighs on both alike; the counters are
// the medians over the iterations.
void KeeperThroughput(benchmark::State& state) {
  Keeper keeper;
  std::vector<double> raw_rates;
  std::vector<double> keeper_rates;
  std::vector<double> ratios;
  std::size_t frames = 0;
  int round = 0;
  for (auto _ : state) {
    double raw = 0;
    double kept = 0;
    std::string id = "flood-" + std::to_string(round);
    if (round++ % 2 == 0) {
      raw = raw_seconds(flood_bytes);
      kept = keeper_seconds(keeper, id, flood_bytes, frames);
    } else {
      kept = keeper_seconds(keeper, id, flood_bytes, frames);
      raw = raw_seconds(flood_bytes);
    }
    state.SetIterationTime(kept);
    raw_rates.push_back(flood_bytes / raw / 1e6);
    keeper_rates.push_back(flood_bytes / kept / 1e6);
    ratios.push_back(raw / kept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * flood_bytes));
  state.counters["raw_MBps"] = median(raw_rates);
  state.counters["keeper_MBps"] = median(keeper_rates);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["frame_bytes"] = static_cast<double>(state.iterations() * flood_bytes) / frames;
}
BENCHMARK(KeeperThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

void KeeperResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    Keeper keeper;
    std::this_thread::sleep_for(200ms);
    state.counters["fresh_KiB"] = keeper.resident_kib();
    for (int i = 0; i < 100; ++i) keeper.spawn("idle-" + std::to_string(i), {"sleep", "600"});
    for (int answered = 0; answered < 100;) {
      auto frame = keeper.next();
      if (frame && std::holds_alternative<protocol::Control>(*frame)) ++answered;
    }
    std::this_thread::sleep_for(300ms);
    state.counters["idle100_KiB"] = keeper.resident_kib();
    // Ten rings filled past their capacity (5 MiB each, 4 MiB kept).
    for (int i = 0; i < 10; ++i) {
      keeper.spawn("full-" + std::to_string(i),
                   {"head", "-c", std::to_string(5u << 20), "/dev/zero"});
    }
    for (int ended = 0; ended < 10;) {
      auto frame = keeper.next();
      if (!frame) continue;
      if (auto* message = std::get_if<protocol::Control>(&*frame)) {
        if (std::holds_alternative<control::Exited>(*message)) ++ended;
      }
    }
    std::this_thread::sleep_for(300ms);
    state.counters["idle100_full10_KiB"] = keeper.resident_kib();
  }
}
BENCHMARK(KeeperResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
