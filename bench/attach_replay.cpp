// What a viewer's attach costs the host over a capped history of plain line
// output (`yes`): the replay built from the history's front, from a point a
// few lines in, and from near its end, as an attach over the desktop pipe
// asks for it.
//
// The history is filled as the output handler fills it (batches of 64 KiB,
// capped past 2 MiB, room for an eighth at once), 16 MiB in all.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/core/replay.hpp"
#include "host/history/history.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"
#include "shared/models/session.hpp"

namespace {

constexpr std::size_t batch = 64u << 10;
constexpr std::size_t history_cap = 2u << 20;

struct Filled {
  history::History history;
  std::uint64_t end = 0;
};

const Filled& filled() {
  static const Filled f = [] {
    Filled out;
    out.history.grids = {{0, 125, 40}};
    journal_modes::JournalModes live;
    std::string chunk;
    while (chunk.size() < batch) chunk += "y\r\n";
    for (std::size_t written = 0; written < (16u << 20); written += chunk.size()) {
      out.history.append(chunk, live, false);
      out.end += chunk.size();
      if (out.history.text.size() > history_cap) {
        out.history.cap(history_cap - history_cap / 8, out.end);
      }
    }
    return out;
  }();
  return f;
}

void Replay(benchmark::State& state, int where) {
  const Filled& f = filled();
  const std::uint64_t start = f.end - f.history.text.size();
  std::optional<std::uint64_t> resume;
  if (where == 1) resume = start + 3 * 100;
  if (where == 2) resume = f.end - 3 * 100;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto segments = core::pty_session::replay_segments(f.history, start, resume);
    bytes = 0;
    for (const auto& s : segments) bytes += s.data.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["replay_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["history_KiB"] = static_cast<double>(f.history.text.size()) / 1024;
}
BENCHMARK_CAPTURE(Replay, whole, 0)->Unit(benchmark::kMillisecond);

// The whole replay as the desktop pipe answers an attach with it: the
// snapshot as a JSON tree, written into one frame.
void Answer(benchmark::State& state) {
  const Filled& f = filled();
  const std::uint64_t start = f.end - f.history.text.size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    models::SessionSnapshot snapshot{core::pty_session::replay_segments(f.history, start, {}),
                                     f.end, std::nullopt, "stream"};
    desktop_pipe::host_msg::Reply reply{1, codec::to_json_tree(snapshot).get(), std::nullopt};
    const std::string frame =
        desktop_pipe::frame::encode_json(desktop_pipe::HostMsg{std::move(reply)});
    bytes = frame.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frame_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(Answer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Replay, from_front, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Replay, from_end, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
