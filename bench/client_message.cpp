// What the message codec costs over the JSON itself on the two hottest paths:
// reading a typed "session.input" and writing a 16 KiB "session.output". Each
// is measured beside a plain nlohmann::json parse or dump of the same message,
// and the ratio of the two is printed after the run.
#include "host/messages/client_message.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "host/messages/server_message.hpp"

namespace {

constexpr const char* kInput =
    R"({"type":"session.input","sessionId":"5f0c2a8e-7d1b-4c3a-9e6f-2b8d4a1c7e90",)"
    R"("data":"git status\r","cols":120,"rows":40})";

// 16 KiB of coloured listing output, as a shell sends it: escapes, tabs,
// line ends and some non-ASCII names.
std::string terminal_output() {
  const std::string line =
      "\x1b[0m\x1b[01;34mdrwxr-xr-x\x1b[0m  2 ann ann  4096 Jan  2 03:04 "
      "\x1b[01;34mcaf\xc3\xa9-notes\x1b[0m\t\xe2\x86\x92 src/\r\n";
  std::string out;
  while (out.size() + line.size() <= 16 * 1024) out += line;
  out.append(16 * 1024 - out.size(), 'x');
  return out;
}

void read_session_input(benchmark::State& state) {
  for (auto _ : state) {
    auto message = messages::read_client_message(kInput);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::strlen(kInput)));
}
BENCHMARK(read_session_input);

void parse_session_input_json(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(kInput);
    benchmark::DoNotOptimize(tree);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::strlen(kInput)));
}
BENCHMARK(parse_session_input_json);

void write_session_output(benchmark::State& state) {
  messages::ServerMessage message = messages::server::SessionOutput{
      "5f0c2a8e-7d1b-4c3a-9e6f-2b8d4a1c7e90", terminal_output(), 1234567};
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = messages::write_server_message(message);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(write_session_output);

void dump_session_output_json(benchmark::State& state) {
  nlohmann::json tree = {{"type", "session.output"},
                         {"sessionId", "5f0c2a8e-7d1b-4c3a-9e6f-2b8d4a1c7e90"},
                         {"data", terminal_output()},
                         {"offset", 1234567}};
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = tree.dump();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(dump_session_output_json);

// Keeps each benchmark's time per message so the ratios can be printed. With
// --benchmark_repetitions the median of the repetitions is used, so that one
// run slowed by a busy machine does not move the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      double seconds = run.GetAdjustedRealTime() / 1e9;  // reported in ns
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[name] = seconds;
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        seconds_[name] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratio(const char* what, const std::string& ours, const std::string& baseline) const {
    auto a = seconds_.find(ours);
    auto b = seconds_.find(baseline);
    if (a == seconds_.end() || b == seconds_.end() || a->second <= 0 || b->second <= 0) return;
    std::printf("%s: %.0f messages/s, %.0f with nlohmann::json alone; codec/json time ratio %.2f\n",
                what, 1 / a->second, 1 / b->second, a->second / b->second);
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("read session.input", "read_session_input", "parse_session_input_json");
  reporter.print_ratio("write 16 KiB session.output", "write_session_output",
                       "dump_session_output_json");
  benchmark::Shutdown();
  return 0;
}
