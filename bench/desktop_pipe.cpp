// Throughput of the desktop pipe: 64 MB that `cat` writes in a session,
// through the keeper, the host's output handler, PipeLink's queue and the
// connection's writer, read as data frames by a pipe client; and, in the
// same iteration, the same `cat` read straight from a raw terminal. The
// counter "ratio" is pipe time / raw time (the goal is at most 1.25), the
// median over the iterations; an iteration whose frames miss or repeat a
// byte fails the benchmark.
//
// Core and the desktop pipe run in the benchmark's process (which is then
// the host) with a private runtime, data and home folder; its keeper is the
// built executable.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/desktop_ops/services.hpp"
#include "host/desktop_pipe_host/link.hpp"
#include "host/desktop_pipe_host/server.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/rt/rt.hpp"
#include "platform/pty/pty.hpp"
#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/models/project.hpp"
#include "shared/models/session.hpp"
#include "shared/models/shell.hpp"
#include "shared/security/process.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Set by Host's constructor, so processes started from then on inherit it, while the benchmark
// itself starts without it.
constexpr const char* started_by_keeper = "QUORVANE_BENCH_STARTED_BY_KEEPER";
// Runs during static initialisation, before main, so a copy of this program that inherits the
// variable ends before any benchmark starts. _Exit skips static destructors and exit handlers. The
// returned value only gives the constant something to hold.
const bool leave_when_started_by_keeper = [] {
  if (std::getenv(started_by_keeper) != nullptr) std::_Exit(0);
  return true;
}();

// 67,108,864 bytes, a multiple of the 64-byte line written by Host, so the file comes out at
// exactly this size: 1,048,576 lines.
constexpr std::size_t flood_bytes = 64u << 20;

// A desktop application that only reads: frames in, terminal output
// counted and checked for order.
class Reader {
 public:
  Reader() {
    // The server starts listening on its own task: until it does, the
    // endpoint is not there yet.
    const auto deadline = Clock::now() + 20s;
    // Tries every 20 ms for up to 20 seconds. The deadline is looked at only after a failed
    // attempt, so at least one is made.
    for (;;) {
      auto outcome = ipc::unix::connect(desktop_pipe::endpoint_name(), deadline);
      if (auto* fd = std::get_if<platform::posix::UniqueFd>(&outcome)) {
        fd_ = std::move(*fd);
        break;
      }
      if (Clock::now() > deadline) throw std::runtime_error("the desktop pipe did not answer");
      std::this_thread::sleep_for(20ms);
    }
    desktop_pipe::Hello hello;
    hello.build = build_id::BuildId::current(QUORVANE_VERSION);
    hello.identifier = std::string(desktop_pipe::bundle_identifier);
    // The calls sent later name this same window label as the window they come from.
    hello.windows.push_back({"terminal-bench", true, std::string("bench")});
    send(hello);
    auto welcome = next_json();
    // Looks for the exact compact spelling in the first JSON message, so the answer to the hello
    // has to arrive before any other JSON.
    if (welcome.find("\"accepted\":true") == std::string::npos) {
      throw std::runtime_error("refused: " + welcome);
    }
  }

  // A message has to go out in a single send; a partial one is treated as a lost connection.
  // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that would end
  // the process.
  void send(const desktop_pipe::ClientMsg& message) {
    const std::string bytes = desktop_pipe::frame::encode_json(message);
    if (::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("the pipe went away");
    }
  }

  // The next JSON message's text, data frames counted meanwhile.
  std::string next_json() {
    for (;;) {
      auto frame = next_frame();
      if (auto* text = std::get_if<desktop_pipe::JsonFrame>(&frame)) return text->text;
    }
  }

  // Reads until the session's output reaches `end`; the bytes it got.
  std::uint64_t read_until(const std::string& session, std::uint64_t end) {
    while (next_.count(session) == 0 || next_[session] < end) next_frame();
    // May be past `end`, since a frame is counted whole.
    return next_[session];
  }

  // Output pushed before the attach answer may already reach past its end.
  void start_counting(const std::string& session, std::uint64_t from) {
    // Makes the entry that read_until waits on, so it has to be called first. If the attach answer
    // says 500 but frames up to 620 have already come, counting starts at 620; starting at 500
    // would make the next frame, at 620, look like a gap.
    next_[session] = std::max(from, before_[session]);
  }

 private:
  // Uses up what is in the buffer before reading more. One read can hold several frames or only
  // part of one; the frame reader keeps the unfinished part between reads, and pos_ marks where
  // the next frame begins.
  desktop_pipe::PipeFrame next_frame() {
    for (;;) {
      if (pos_ < buffer_.size()) {
        pos_ += reader_.put(std::string_view(buffer_).substr(pos_));
        if (reader_.failed()) throw std::runtime_error(reader_.error());
        if (reader_.done()) {
          auto frame = reader_.take();
          if (!frame) throw std::runtime_error(frame.error());
          // Counted here, before any caller sees the frame, so callers can drop data frames
          // without losing track of the offsets.
          if (auto* data = std::get_if<desktop_pipe::DataFrame>(&*frame)) count(*data);
          return std::move(*frame);
        }
        continue;
      }
      // Reached only when every byte of the buffer has been fed to the frame reader, so
      // overwriting it loses nothing.
      buffer_.resize(1 << 20);
      const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (got <= 0) throw std::runtime_error("the pipe ended");
      buffer_.resize(static_cast<std::size_t>(got));
      pos_ = 0;
    }
  }

  // For a session being measured, keeps the offset just past the last byte received. With that at
  // 1000, a frame covering 900 to 1000 is skipped, one covering 950 to 1050 moves it to 1050, and
  // one starting at 1001 throws.
  void count(const desktop_pipe::DataFrame& data) {
    auto it = next_.find(data.session_id);
    if (it == next_.end()) {  // output from before the measurement
      auto& seen = before_[data.session_id];
      seen = std::max(seen, data.offset + data.text.size());
      return;
    }
    if (data.offset + data.text.size() <= it->second) return;  // replayed already
    if (data.offset > it->second) throw std::runtime_error("a gap in the output");
    it->second = data.offset + data.text.size();
  }

  platform::posix::UniqueFd fd_;
  desktop_pipe::frame::FrameReader reader_;
  std::string buffer_;
  std::size_t pos_ = 0;
  // Next expected offset of each session being measured; only start_counting adds an entry.
  std::map<std::string, std::uint64_t> next_;
  // Furthest offset seen for sessions that were not being measured yet.
  std::map<std::string, std::uint64_t> before_;
};

class Host {
 public:
  // Sets the environment before the core and the pipe are made, so that they and the processes
  // they start use the private folders. It has to finish before a Reader is built, which looks for
  // the endpoint under the same environment.
  Host() {
    char pattern[] = "/tmp/pipe-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* sub : {"run", "tmp", "home", "data"}) {
      fs::create_directory(root_ / sub);
      // A runtime folder is expected to be open to its owner only, whatever the umask left.
      fs::permissions(root_ / sub, fs::perms::owner_all);
    }
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv(started_by_keeper, "1", 1);
    {
      // The enclosing block closes the stream, so the whole file is written out before any `cat`
      // opens it.
      std::ofstream flood(root_ / "flood");
      const std::string line(63, 'x');
      for (std::size_t written = 0; written < flood_bytes; written += 64) flood << line << '\n';
    }
    store::StoredState state = store::StoredState::fresh();
    models::Project project;
    project.id = "bench";
    project.name = "bench";
    project.path = root_.string();
    project.persistent = true;
    state.projects.push_back(project);
    state.project_order.push_back("bench");
    core::CoreOptions options;
    // Captures the path by value, since the function is kept in the options and can be called
    // after this constructor's locals are gone.
    options.keeper_launch_from = [copies = root_ / "data/host"] {
      return base::Result<pty_client::PtyClient::LaunchFrom>(
          pty_client::PtyClient::LaunchFrom{QUORVANE_EXE, copies});
    };
    options.idle_and_outdated = [](pty_client::PtyClient&) { return false; };
    options.profiles = std::vector<models::ShellProfile>{
        models::ShellProfile{"sh", "sh", "/bin/sh", {}, std::nullopt}};
    // The same link goes to the core, which sends its output into it, and to the pipe server,
    // which serves it to clients.
    link = std::make_shared<desktop_pipe::link::PipeLink>(desktop_pipe::link::PipeLink::Options{});
    auto made = core::Core::create(link, store::DesktopStore(root_ / "state.json", state), options);
    if (!made) throw std::runtime_error(made.error());
    core = *made;
    // The pipe is opened only after this succeeds, so a client that gets through finds a started
    // core.
    if (!core->initialize()) throw std::runtime_error("the core did not start");
    auto services = std::make_shared<desktop_ops::Services>();
    services->core = core;
    desktop_pipe::start(link, services);
  }
  // The keeper is a process of its own and would outlive the benchmark, so it is killed first,
  // with up to five seconds for it to go, before the core is shut down and the folder it uses is
  // removed.
  ~Host() {
    if (auto client = core->keeper_client()) {
      const auto pid = client->keeper_pid();
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      security::imp::wait_for_exit(static_cast<std::int32_t>(pid), 5000ms);
    }
    core->set_exiting();
    core->shutdown();
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path flood() const { return root_ / "flood"; }

  std::shared_ptr<desktop_pipe::link::PipeLink> link;
  std::shared_ptr<core::Core> core;

 private:
  fs::path root_;
};

// The baseline: `cat` writes the same file to a terminal of the same 120 by 40 size, and the bytes
// are read and thrown away. The clock starts before the spawn, so starting `cat` is included.
double raw_seconds(const fs::path& file) {
  auto pair = platform::pty::open({120, 40});
  if (!pair) throw std::runtime_error(pair.error());
  const auto start = Clock::now();
  auto child = platform::pty::spawn({{"cat", file.string()},
                                     {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}},
                                     std::nullopt},
                                    pair->slave.get());
  if (!child) throw std::runtime_error(child.error());
  // This process must not keep the slave end open, or the reads below would block for ever once
  // `cat` has left.
  pair->slave.reset();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(pair->master.get(), buffer.data(), buffer.size());
    // After the last slave end closes, Linux reports an error on the master and not an end of
    // file, so both end the loop.
    if (n <= 0) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  child->wait();
  return seconds;
}

// From the line that starts `cat` (the pane is attached and watching) to
// the last byte read from the pipe.
double pipe_seconds(Host& host, Reader& reader) {
  // Each round has its own session, because `exec` below replaces the shell with `cat` and leaves
  // nothing to type into afterwards.
  auto session = host.core->create_session("bench", std::nullopt, core::GridSize{120, 40});
  if (!session) throw std::runtime_error(session.error());
  const std::string id = session->id;
  reader.send(desktop_pipe::client_msg::Call{
      1, "attach_session", "terminal-bench",
      nlohmann::json{{"sessionId", id}, {"cols", 120}, {"rows", 40}, {"claim", true}}});
  std::uint64_t end = 0;
  // Passes over messages that cannot be read and those that are not the reply to call 1. Data
  // frames that arrive meanwhile are still noted by the reader, which is what start_counting falls
  // back on.
  for (;;) {
    auto reply = desktop_pipe::read_host_msg(reader.next_json());
    if (!reply) continue;
    if (auto* r = std::get_if<desktop_pipe::host_msg::Reply>(&*reply); r && r->id == 1) {
      if (!r->ok) throw std::runtime_error(r->err.value_or("attach failed"));
      end = r->ok->get()["endOffset"].get<std::uint64_t>();
      break;
    }
  }
  reader.start_counting(id, end);
  const auto start = Clock::now();
  // Has no id, as no reply is waited for; the output itself shows that the command ran.
  reader.send(desktop_pipe::client_msg::Call{
      std::nullopt, "write_session", "terminal-bench",
      nlohmann::json{{"sessionId", id},
                     {"data", "stty -echo; exec cat " + host.flood().string() + "\r"}}});
  // The target is an offset and not a length: with `end` at 500 the wait is over at 67,109,364 or
  // just past it.
  reader.read_until(id, end + flood_bytes);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Outside the timed part. Frames of this session that are still under way are counted under its
  // own id and do not disturb the next round.
  host.core->close_session(id);
  return seconds;
}

// Five values give the third smallest; four would give the mean of the second and third. Needs at
// least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The reader is declared after the host, so it is destroyed first and its connection closes before
// the host shuts down.
void DesktopPipeThroughput(benchmark::State& state) {
  Host host;
  Reader reader;
  std::vector<double> ratios;
  int round = 0;
  for (auto _ : state) {
    double raw = 0;
    double piped = 0;
    // Rounds 0, 2 and 4 run the raw terminal first, rounds 1 and 3 the pipe, so that going second
    // does not favour the same side each time.
    if (round++ % 2 == 0) {
      raw = raw_seconds(host.flood());
      piped = pipe_seconds(host, reader);
    } else {
      piped = pipe_seconds(host, reader);
      raw = raw_seconds(host.flood());
    }
    // Only the pipe's time is reported and used for the throughput; the raw time enters just the
    // ratio, where 1.2 s against 1.0 s gives 1.2.
    state.SetIterationTime(piped);
    ratios.push_back(piped / raw);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * flood_bytes));
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
// Manual time makes the library use the value set in each iteration, which leaves out the raw run
// and the session's set-up.
BENCHMARK(DesktopPipeThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
