// Time from starting `quorvane` to its page's first render, against a bare
// window of the same window module loading the same page from the same
// scheme, in the same run. Both load the application's own page (the one
// embedded in the window module); the moment measured is the page's first
// call for the host's state, which it makes as soon as its first render is
// committed, in both. The application is the real executable in a process
// of its own, and its time includes finding the host (a stand-in on the
// desktop pipe that welcomes it and opens a window at once), so the
// difference is what the application adds.
// Needs a display: xvfb-run -a build/bench/bench_app_first_paint
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../tests/app/client/pipe_peer.hpp"
#include "app/client/ui_loader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Each case's total time and iterations, for the ratio printed at the end.
struct Total {
  double seconds = 0;
  int runs = 0;
  double mean() const { return runs > 0 ? seconds / runs : 0; }
};
Total bare_total;
Total app_total;

// The page's first call for the state: its first render is committed.
constexpr const char* first_render_call = "get_state";

// The module's own page, as the application shows it.
client::UiOptions options() {
  return {};
}

// Opens one window and ends at the page's first call for the state.
class Bare : public client::UiHandler {
 public:
  Bare(client::Ui& ui, int done) : ui_(ui), done_(done) {}
  void on_ready() override {
    desktop_pipe::OpenWindow window;
    window.label = "terminal-bench";
    window.title = "bench";
    window.visible = window.focus = true;
    (void)ui_.open_window(window);
  }
  void on_invoke(const std::string&, const std::string& command, const std::string&,
                 std::shared_ptr<client::Responder> responder) override {
    responder->resolve("null");
    if (command == first_render_call) {
      (void)::write(done_, "x", 1);
      ui_.quit(0);
    }
  }
  void on_window_event(const std::string&, client::WindowEvent) override {}
  void on_quit_shortcut() override {}
  void on_delivered() override {}

 private:
  client::Ui& ui_;
  int done_;
};

void wait_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void BM_BareWindow(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) state.SkipWithError("pipe");
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      auto ui = client::load_ui(QUORVANE_UI_MODULE, options());
      if (!ui) ::_exit(90);
      Bare bare(**ui, fds[1]);
      ::_exit((*ui)->run(bare));
    }
    char c;
    bool painted = ::read(fds[0], &c, 1) == 1;
    auto took = Clock::now() - start;
    ::close(fds[0]);
    ::close(fds[1]);
    wait_child(pid);
    if (!painted) state.SkipWithError("the page never rendered");
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    bare_total.seconds += std::chrono::duration<double>(took).count();
    ++bare_total.runs;
  }
}

void BM_Application(benchmark::State& state) {
  for (auto _ : state) {
    test_support::PipePeer host;
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(QUORVANE_EXE, QUORVANE_EXE, static_cast<char*>(nullptr));
      ::_exit(91);
    }
    bool painted = host.accept() && host.next_of<desktop_pipe::Hello>() && host.welcome();
    if (painted) {
      desktop_pipe::OpenWindow window;
      window.label = "terminal-bench";
      window.title = "bench";
      window.visible = window.focus = true;
      host.send(desktop_pipe::host_msg::Open{1, window});
      painted = false;
      while (auto call = host.next_of<desktop_pipe::client_msg::Call>()) {
        if (call->op == first_render_call) {
          painted = true;
          break;
        }
      }
    }
    auto took = Clock::now() - start;
    wait_child(pid);
    if (!painted) state.SkipWithError("the page never rendered");
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    app_total.seconds += std::chrono::duration<double>(took).count();
    ++app_total.runs;
  }
}

// A private runtime and home, so the bench meets no real host or profile.
struct Private {
  Private() {
    auto root =
        std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
} private_runtime;

BENCHMARK(BM_BareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Application)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (bare_total.runs > 0 && app_total.runs > 0 && bare_total.mean() > 0) {
    std::printf("first render: application %.1f ms, bare window %.1f ms, ratio %.2f\n",
                app_total.mean() * 1000, bare_total.mean() * 1000,
                app_total.mean() / bare_total.mean());
  }
  return 0;
}
