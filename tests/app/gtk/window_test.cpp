// The application with its real window layer: a display of its own (Xvfb
// with openbox), the test page served from the application's scheme, and a
// stand-in host on the desktop pipe that opens the window, answers the
// page's forwarded commands and pushes events and terminal data. The
// application runs in a child process, as it would, and ends when the host
// leaves. Screenshots go to the build folder (gui-*.png) for a person to see.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "app/assets/assets.hpp"
#include "app/client/app.hpp"
#include "app/client/pipe_peer.hpp"
#include "app/client/ui_loader.hpp"
#include "platform/posix/spawn.hpp"
#include "support/isolated_runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// The sanitizer keeps freed memory aside (256 MB by default) before it
// reuses it, which would read as growth where memory is measured.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
}
#endif

namespace test_page {
extern const assets::Table files;
}

namespace client {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::PipePeer;

constexpr const char* label = "terminal-2f1d7c64-5b0a-4c1e-9a3f-0d8e6b7a1c25";

std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A display of the test's own, with a window manager, gone with the test.
class Display {
 public:
  Display() {
    platform::posix::SpawnOptions xvfb;
    // No auto-repeat: on a loaded machine a key's release can come later than
    // the repeat delay, and the server would type the key again.
    xvfb.argv = {"Xvfb", "-displayfd",   "1",         "-r", "-screen",
                 "0",    "1280x1024x24", "-nolisten", "tcp"};
    xvfb.out = platform::posix::Stream::pipe();
    xvfb.err = platform::posix::Stream::null();
    auto started = platform::posix::spawn(xvfb);
    if (!started) return;
    xvfb_ = started->pid;
    std::string number;
    char c;
    while (::read(started->out.get(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    name_ = ":" + number;
    env_.emplace("DISPLAY", name_);
    platform::posix::SpawnOptions wm;
    wm.argv = {"openbox"};
    wm.out = platform::posix::Stream::null();
    wm.err = platform::posix::Stream::null();
    if (auto openbox = platform::posix::spawn(wm)) openbox_ = openbox->pid;
    std::this_thread::sleep_for(500ms);
  }
  ~Display() {
    for (pid_t pid : {openbox_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool ok() const { return !name_.empty(); }

 private:
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string name_;
  std::optional<test_support::ScopedEnv> env_;
};

// The application in a child process over the window module and the test
// page. Its host start writes a byte to `launched` (when given) and succeeds.
pid_t start_app(int launched = -1) {
  // What waits in this process's buffers must not be written twice.
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  UiOptions options;
  options.page = &test_page::files;
  auto ui = load_ui(QUORVANE_UI_MODULE, options);
  if (!ui) {
    std::fprintf(stderr, "%s\n", ui.error().c_str());
    ::_exit(90);
  }
  AppHooks hooks;
  hooks.launch_host = [launched](bool) {
    if (launched < 0) return base::Result<void>(base::fail("no host here"));
    (void)::write(launched, "x", 1);
    return base::Result<void>();
  };
  hooks.find_host_owner = [] { return std::optional<HostOwnerSeen>(); };
  hooks.background_on = [] { return false; };
  hooks.terminals_waiting = [] { return false; };
  int status = run(**ui, {"quorvane"}, std::move(hooks));
  // Leave without the exit-time leak report: GTK keeps its caches to the end.
  ::_exit(status);
}

int wait_app(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The web processes among the application's descendants ("WebKitWebProcess",
// whose name the kernel keeps to 15 bytes).
std::vector<pid_t> web_processes(pid_t app) {
  std::map<pid_t, std::pair<pid_t, std::string>> table;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    auto open = text.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 2, "%*c %d", &parent) != 1) continue;
    table[static_cast<pid_t>(std::stoi(name))] = {parent, text.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> out;
  for (const auto& [pid, info] : table) {
    if (info.second.find("WebProces") == std::string::npos) continue;
    for (pid_t up = info.first; up > 1; up = table.count(up) ? table[up].first : 0) {
      if (up == app) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

std::string screenshot(const std::string& name) {
  std::string path = (std::filesystem::current_path() / ("gui-" + name + ".png")).string();
  std::system(("import -window root " + path + " >/dev/null 2>&1").c_str());
  return path;
}

// The stand-in host's side of one conversation.
struct Host {
  PipePeer peer;
  std::vector<desktop_pipe::client_msg::Call> calls;
  std::vector<desktop_pipe::ClientMsg> others;
  Json state{{"sessions", Json::array({{{"id", "s1"}, {"status", "running"}}})},
             {"confirmCloseRunning", true}};
  // Where the answer to an attach ends.
  std::uint64_t attach_end = 0;

  void connect() {
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.next_of<desktop_pipe::Hello>());
    ASSERT_TRUE(peer.welcome());
  }

  void open(desktop_pipe::Placement placement) {
    desktop_pipe::OpenWindow window;
    window.label = label;
    window.title = "Quorvane Test";
    window.visible = true;
    window.focus = true;
    window.placement = placement;
    peer.send(desktop_pipe::host_msg::Open{1, window});
  }

  // Answers calls until `done` says so; false on time-out or end.
  template <class Done>
  bool serve(Done done, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto message = peer.next(std::min<std::chrono::milliseconds>(left, 200ms));
      if (!message) continue;
      auto* call = std::get_if<desktop_pipe::client_msg::Call>(&*message);
      if (call == nullptr) {
        others.push_back(std::move(*message));
        continue;
      }
      if (call->id) answer(*call);
      calls.push_back(std::move(*call));
    }
    return true;
  }

  void answer(const desktop_pipe::client_msg::Call& call) {
    desktop_pipe::host_msg::Reply reply{*call.id, Json(), std::nullopt};
    if (call.op == "get_state") reply.ok = state;
    if (call.op == "session_running_programs") reply.ok = Json::array({"sleep"});
    if (call.op == "attach_session") reply.ok = Json{{"endOffset", attach_end}};
    if (call.op == "rename_project") {
      reply.ok.reset();
      reply.err = "Project not found.";
    }
    peer.send(desktop_pipe::HostMsg(reply));
  }

  // What the page sent, for a failure's message.
  std::string seen() const {
    std::string out;
    for (const auto& call : calls)
      out += call.op + " " + call.args.get().dump().substr(0, 120) + "\n";
    return out;
  }

  std::vector<desktop_pipe::client_msg::Call> named(const std::string& op) const {
    std::vector<desktop_pipe::client_msg::Call> out;
    for (const auto& call : calls) {
      if (call.op == op) out.push_back(call);
    }
    return out;
  }

  std::size_t count(const std::string& op) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.op == op; }));
  }

  void leave() {
    peer.send(desktop_pipe::host_msg::Leaving{"exit"});
    std::this_thread::sleep_for(100ms);
    peer.drop();
  }
};

// The application started, its window opened and the test page's report in.
bool start_with_page(Host& host, pid_t& app) {
  app = start_app();
  host.connect();
  host.open({{900, 700}, desktop_pipe::Pair{40, 40}, false});
  return host.peer.next_of<desktop_pipe::client_msg::Opened>() &&
         host.serve([&] { return !host.named("test_report").empty(); });
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
      if (!have(program)) GTEST_SKIP() << program << " is not installed";
    }
    for (const char* dir : {"data", "config", "cache"}) {
      std::filesystem::create_directories(home_.path() / dir);
    }
    display_.emplace();
    if (!display_->ok()) GTEST_SKIP() << "Xvfb did not start";
  }

  test_support::IsolatedRuntime runtime_;
  test_support::TempDir home_{"quorvane-home"};
  test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
  test_support::ScopedEnv data_env_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  test_support::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  test_support::ScopedEnv cache_env_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
  std::optional<Display> display_;
};

TEST_F(Window, ThePageTalksThroughTheBridgeAndHearsEventsInOrder) {
  for (int run = 0; run < 2; ++run) {
    Host host;
    pid_t app = start_app();
    host.connect();
    host.open({{900, 700}, desktop_pipe::Pair{40, 40}, false});
    auto opened = host.peer.next_of<desktop_pipe::client_msg::Opened>();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->outcome.outcome, desktop_pipe::OpenOutcome::Kind::window);
    ASSERT_TRUE(host.serve([&] { return !host.named("test_report").empty(); }));

    auto report_call = host.named("test_report").front();
    const Json& report = report_call.args.get();
    EXPECT_EQ(report_call.label, label);
    EXPECT_EQ(report["label"], label);
    EXPECT_EQ(report["origin"], "quorvane://app/index.html");
    EXPECT_EQ(report["connection"]["state"], "connected");
    EXPECT_EQ(report["lines"], 3);
    EXPECT_EQ(report["refused"], "Only mailto:, tel:, http: and https: links can be opened.");
    EXPECT_NE(report["missingArg"].get<std::string>().find("text"), std::string::npos);
    EXPECT_EQ(report["state"], host.state);
    EXPECT_EQ(report["hostError"], "Project not found.");
    EXPECT_EQ(report["fireAndForget"], nullptr);
    EXPECT_EQ(report["worker"], 42);
    EXPECT_EQ(report["font"], true);
    // localStorage outlives the application (the first run's page loaded
    // twice: once more after its process was killed).
    EXPECT_EQ(report["stored"], run == 0 ? Json() : Json("2"));
    ASSERT_TRUE(host.serve([&] { return !host.named("test_stayed").empty(); }));
    EXPECT_EQ(host.named("test_stayed").front().args.get(),
              (Json{{"href", "quorvane://app/index.html"}, {"opened", true}}));
    auto writes = host.named("write_session");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_FALSE(writes[0].id);

    if (run == 0) {
      // Events for this window and for every window, and terminal data, in
      // pipe order with continuous offsets.
      host.peer.send(desktop_pipe::host_msg::Event{"desktop-state", std::string(label),
                                                   Json{{"currentProjectId", "p1"}}});
      std::uint64_t offset = 0;
      for (int i = 0; i < 200; ++i) {
        std::string text = "chunk " + std::to_string(i) + " \"quoted\" </script>\n";
        host.peer.send_data({label, "s1", text, offset});
        offset += text.size();
      }
      host.peer.send_data({"terminal-other", "s1", "not for this window", offset});
      host.peer.send(
          desktop_pipe::host_msg::Event{"update-status", std::nullopt, Json{{"state", "idle"}}});
      ASSERT_TRUE(host.serve([&] {
        auto events = host.named("test_event");
        return !events.empty() && events.back().args.get()["name"] == "update-status";
      })) << host.seen();
      auto events = host.named("test_event");
      ASSERT_EQ(events.size(), 202u);
      EXPECT_EQ(events[0].args.get()["name"], "desktop-state");
      std::uint64_t expected = 0;
      for (int i = 0; i < 200; ++i) {
        const Json& payload = events[1 + i].args.get()["payload"];
        ASSERT_EQ(events[1 + i].args.get()["name"], "desktop-data");
        EXPECT_EQ(payload["sessionId"], "s1");
        EXPECT_EQ(payload["offset"], expected);
        EXPECT_EQ(payload["data"], "chunk " + std::to_string(i) + " \"quoted\" </script>\n");
        expected += payload["data"].get<std::string>().size();
      }
      std::this_thread::sleep_for(1s);
      std::cout << "screenshot: " << screenshot("bridge") << "\n";

      // A page whose process dies comes back by itself.
      auto web = web_processes(app);
      ASSERT_FALSE(web.empty());
      for (pid_t pid : web) ::kill(pid, SIGKILL);
      std::size_t reports = host.named("test_report").size();
      ASSERT_TRUE(host.serve([&] { return host.named("test_report").size() > reports; }))
          << host.seen();
    }
    host.leave();
    EXPECT_EQ(wait_app(app, 30s), 0);
  }
}

TEST_F(Window, QuitAsksAboutRunningProgramsAndCtrlQReachesThePage) {
  Host host;
  pid_t app = start_app();
  host.connect();
  // Saved far off every monitor: it must open on screen.
  host.open({{900, 700}, desktop_pipe::Pair{5000, 4000}, false});
  ASSERT_TRUE(host.serve([&] { return !host.named("test_report").empty(); }));
  std::string id = run_output("xdotool search --name '^Quorvane Test$' | head -1");
  ASSERT_FALSE(id.empty());
  std::string where = run_output("xdotool getwindowgeometry " + id + " | grep Position");
  int x = -1, y = -1;
  ASSERT_EQ(std::sscanf(where.c_str(), " Position: %d,%d", &x, &y), 2) << where;
  EXPECT_GE(x, 0);
  EXPECT_LT(x, 1280);
  EXPECT_GE(y, 0);
  EXPECT_LT(y, 1024);

  // Ctrl+Q belongs to the program in the pane. A loaded window manager can
  // lose a key sent while it moves the focus: pressed again until heard.
  auto pressed_q = [&] {
    for (const auto& key : host.named("test_key")) {
      if (key.args.get()["key"] == "q" && key.args.get()["shift"] == false) return true;
    }
    return false;
  };
  for (int i = 0; i < 5 && !pressed_q(); ++i) {
    std::system(("xdotool windowfocus " + id + " sleep 0.3 key --clearmodifiers ctrl+q").c_str());
    host.serve(pressed_q, 20s);
  }
  ASSERT_TRUE(pressed_q());
  EXPECT_TRUE(host.named("get_state").size() == 1);

  // Ctrl+Shift+Q asks, since a tab runs a program.
  std::size_t inputs_before = host.named("test_input").size();
  auto asked = [&] { return !host.named("session_running_programs").empty(); };
  for (int i = 0; i < 5 && !asked(); ++i) {
    std::system(
        ("xdotool windowfocus " + id + " sleep 0.3 key --clearmodifiers ctrl+shift+q").c_str());
    host.serve(asked, 20s);
  }
  ASSERT_TRUE(asked());
  // The page never saw the Q: before the modifiers' releases it hears that
  // they were held for a key it did not get, so it takes them for no tap of
  // Control+Shift (which opens its new-terminal menu).
  auto releases_after_taken = [&] {
    auto inputs = host.named("test_input");
    int ups = -1;
    for (std::size_t i = inputs_before; i < inputs.size(); ++i) {
      if (inputs[i].args.get()["type"] == "taken") ups = 0;
      if (ups >= 0 && inputs[i].args.get()["type"] == "up") ++ups;
    }
    return ups;
  };
  EXPECT_TRUE(host.serve([&] { return releases_after_taken() == 2; }, 20s)) << host.seen();
  auto shown_dialog = [] {
    return run_output("xdotool search --onlyvisible --name '^Quorvane$' | head -1");
  };
  std::string dialog;
  for (int i = 0; i < 150 && dialog.empty(); ++i) {
    host.serve([] { return false; }, 200ms);
    dialog = shown_dialog();
  }
  ASSERT_FALSE(dialog.empty());
  std::this_thread::sleep_for(500ms);
  std::cout << "screenshot: " << screenshot("quit-dialog") << "\n";
  // Enter takes the default button, Cancel: nothing stops. Pressed again
  // while the dialog still shows (a lost key; another Enter is Cancel too).
  for (int press = 0; press < 5 && !shown_dialog().empty(); ++press) {
    std::system(("xdotool windowactivate --sync " + dialog + " sleep 0.3 key Return").c_str());
    for (int i = 0; i < 50 && !shown_dialog().empty(); ++i) host.serve([] { return false; }, 200ms);
  }
  host.serve([] { return false; }, 2s);
  EXPECT_TRUE(shown_dialog().empty());
  EXPECT_TRUE(host.named("stop_host").empty());

  // Three moves in a row give one geometry report, of the last place. One
  // xdotool run, so the three moves fall well within the quiet time; but a
  // loaded window manager can still part them, or miss them, so a burst
  // that gave other than one report is made again (at another place).
  std::vector<desktop_pipe::ObservedWindow> reports;
  int last_x = 0;
  for (int burst = 0; burst < 3 && reports.size() != 1; ++burst) {
    host.others.clear();
    reports.clear();
    const int left = 100 + 100 * burst;
    last_x = left + 40;
    std::system(("xdotool windowmove " + id + " " + std::to_string(left) + " 120 windowmove " + id +
                 " " + std::to_string(left + 20) + " 120 windowmove " + id + " " +
                 std::to_string(last_x) + " 120")
                    .c_str());
    auto reported = [&] {
      reports.clear();
      for (const auto& m : host.others) {
        if (auto* g = std::get_if<desktop_pipe::client_msg::Geometry>(&m))
          reports.push_back(g->observed);
      }
      return !reports.empty() && reports.back().x == last_x;
    };
    host.serve(reported, 20s);
    // Past the quiet time, to see that no second report follows.
    host.serve([] { return false; }, 3s);
    reported();
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].x, last_x);

  // Ask again and terminate: the host is told to stop and the application ends.
  dialog.clear();
  for (int press = 0; press < 3 && dialog.empty(); ++press) {
    std::system(
        ("xdotool windowfocus " + id + " sleep 0.3 key --clearmodifiers ctrl+shift+q").c_str());
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
      host.serve([] { return false; }, 200ms);
      dialog = run_output("xdotool search --onlyvisible --name '^Quorvane$' | head -1");
    }
  }
  ASSERT_FALSE(dialog.empty());
  // A dialog mapped is not yet a dialog that takes keys: on a loaded machine
  // keys sent at once can reach the window behind it. Wait until it is the
  // active window, and send them once (a second shift+Tab would move back to
  // Cancel).
  std::system(
      ("xdotool windowactivate --sync " + dialog + " sleep 0.5 key shift+Tab Return").c_str());
  ASSERT_TRUE(host.serve([&] { return !host.named("stop_host").empty(); }, 20s));
  host.peer.drop();
  EXPECT_EQ(wait_app(app, 30s), 0);
}

// A process's resident memory in bytes (0 when it cannot be read).
std::size_t resident_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Every batch of events the window hands its page once stayed in the
// application: 128 MiB of terminal output left it that much larger.
TEST_F(Window, EventsHandedToThePageLeaveNothingBehindInTheApplication) {
  Host host;
  pid_t app = -1;
  ASSERT_TRUE(start_with_page(host, app)) << host.seen();
  // The first batches grow the allocator's pools to their working size.
  const std::string chunk(256 * 1024, 'y');
  std::uint64_t offset = 0;
  auto push = [&](int frames) {
    const std::size_t target = host.count("test_bulk") + static_cast<std::size_t>(frames);
    for (int i = 0; i < frames; ++i) {
      host.peer.send_data({label, "s1", chunk, offset});
      offset += chunk.size();
      // The page's answers are read as it goes, so neither side waits on a
      // full pipe.
      if (i % 16 == 15) {
        const std::size_t lag = target - static_cast<std::size_t>(frames - i - 1);
        ASSERT_TRUE(host.serve([&] { return host.count("test_bulk") + 32 >= lag; })) << host.seen();
      }
    }
    ASSERT_TRUE(host.serve([&] { return host.count("test_bulk") >= target; }));
  };
  push(64);
  const std::size_t before = resident_bytes(app);
  ASSERT_GT(before, 0u);
  push(512);
  const std::size_t after = resident_bytes(app);
  EXPECT_LT(after, before + (64u << 20))
      << "the application grew from " << (before >> 20) << " MB to " << (after >> 20)
      << " MB while its page took 128 MiB";
  host.leave();
  EXPECT_EQ(wait_app(app, 30s), 0);
}

TEST_F(Window, OutputQueuedBeforeAnAttachIsNotHandedToThePage) {
  Host host;
  pid_t app = -1;
  ASSERT_TRUE(start_with_page(host, app)) << host.seen();
  // The page takes the first frame alone and asks to attach while the rest
  // wait in the application: those of its session end before the answer.
  host.peer.send_data({label, "s1", "attach again", 0});
  std::uint64_t offset = 12;
  for (int i = 0; i < 20; ++i) {
    std::string text = "covered " + std::to_string(i);
    host.peer.send_data({label, "s1", text, offset});
    offset += text.size();
    host.peer.send_data({label, "s2", "other " + std::to_string(i), 100u * i});
  }
  host.attach_end = offset;
  ASSERT_TRUE(host.serve([&] { return !host.named("attach_session").empty(); })) << host.seen();
  host.peer.send_data({label, "s1", "after", offset});
  ASSERT_TRUE(host.serve([&] {
    auto events = host.named("test_event");
    return !events.empty() && events.back().args.get()["payload"]["data"] == "after";
  })) << host.seen();
  std::vector<std::string> first, second;
  for (const auto& event : host.named("test_event")) {
    const Json& payload = event.args.get()["payload"];
    if (event.args.get()["name"] != "desktop-data") continue;
    (payload["sessionId"] == "s1" ? first : second).push_back(payload["data"]);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"attach again", "after"}));
  ASSERT_EQ(second.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(second[i], "other " + std::to_string(i));
  host.leave();
  EXPECT_EQ(wait_app(app, 30s), 0);
}

TEST_F(Window, WithNoHostTheWaitingWindowAsksAndStartsOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t app = start_app(fds[1]);
  // The page answers "missing" with start_host; the application starts a host.
  pollfd ready{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
  Host host;
  host.connect();
  ASSERT_TRUE(host.serve([&] { return !host.named("test_states").empty(); })) << host.seen();
  auto states = host.named("test_states").front();
  EXPECT_EQ(states.args.get()["states"], (Json{"missing", "starting", "connected"}));
  EXPECT_EQ(states.label.rfind("terminal-", 0), 0u);
  EXPECT_EQ(states.label.size(), 45u);
  std::this_thread::sleep_for(1s);
  std::cout << "screenshot: " << screenshot("waiting") << "\n";
  // Nobody said not to ask again.
  EXPECT_FALSE(
      std::filesystem::exists(home_.path() / "data" / "com.quorvane.desktop" / "client.json"));
  ::close(fds[0]);
  ::close(fds[1]);
  host.leave();
  EXPECT_EQ(wait_app(app, 30s), 0);
}

TEST(Executable, LinksNoWindowLibrary) {
  if (!have("ldd")) GTEST_SKIP() << "ldd is not installed";
  std::string libraries = run_output(std::string("ldd ") + QUORVANE_EXE);
  ASSERT_FALSE(libraries.empty());
  EXPECT_EQ(libraries.find("gtk"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("webkit"), std::string::npos) << libraries;
  EXPECT_NE(run_output(std::string("ldd ") + QUORVANE_UI_MODULE).find("webkit"), std::string::npos);
}

TEST(Executable, AMissingWindowModuleIsOneClearError) {
  auto missing = load_ui("/nonexistent/quorvane-gtk.so", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().rfind(
          "Quorvane's window module could not be loaded from /nonexistent/quorvane-gtk.so: ", 0),
      0u);
}

}  // namespace
}  // namespace client
