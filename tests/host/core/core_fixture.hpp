// A Core on a private runtime, data and home folder, with a recording desktop
// link, the real keeper launched from the built executable and /bin/sh as the
// one shell.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/client_commands/intake.hpp"
#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/spawn_request.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/shells/temp_dir.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/security/process.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/host_copy_link.hpp"
#include "support/manual_clock.hpp"

namespace core_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ManualClock;

// A registered client from the fields these tests set; the others keep
// their defaults.
inline core::RemoteClient remote_client(std::optional<std::string> device_id,
                                        std::int64_t last_activity_ms,
                                        std::set<std::string> viewing,
                                        std::function<bool(std::string)> send) {
  core::RemoteClient client;
  client.device_id = std::move(device_id);
  client.last_activity_ms = last_activity_ms;
  client.viewing = std::move(viewing);
  client.send = std::move(send);
  return client;
}

// A keeper whose application leaves with sessions running starts the
// application again: here that is this test binary, which must then leave at
// once instead of running the tests.
inline constexpr const char* started_by_keeper = "QUORVANE_TEST_STARTED_BY_KEEPER";
inline const bool leave_when_started_by_keeper = [] {
  if (std::getenv(started_by_keeper) != nullptr) std::_Exit(0);
  return true;
}();

// A desktop application as Core sees it: which windows it has open, what
// each window receives (events, data, taskbar, window requests) in order,
// and how it answers requests to open a window.
class RecordingLink final : public core::DesktopLink {
 public:
  // One thing a window received: "event", "open", "window", "taskbar",
  // "clearTaskbar"; `name` is the event name, the operation names joined by
  // "+" or the taskbar state.
  struct Received {
    std::string kind, label, name;
    nlohmann::json payload;
  };
  // How the next open requests are answered, first to last; an empty list
  // builds every window.
  enum class Answer { window, no_native_window, failed };

  bool connected() const override { return connected_flag.load(); }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex);
    return {open.begin(), open.end()};
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex);
    return std::find(open.begin(), open.end(), label) != open.end();
  }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override {
    record({"event", std::string(label), std::string(event), payload});
  }
  void emit_data(std::string_view label, std::string_view id, std::uint64_t offset,
                 std::string_view text) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(label), std::string(id), offset, std::string(text)});
  }
  void emit_all(std::string_view event, const nlohmann::json& payload) override {
    record({"event", "*", std::string(event), payload});
  }
  base::Result<core::WindowOpened> open_window(const desktop_pipe::OpenWindow& request) override {
    record({"open", request.label, request.title, codec::to_tree(request)});
    std::lock_guard lock(mutex);
    Answer answer = Answer::window;
    if (!answers.empty()) {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    if (answer == Answer::failed) return base::fail("the window could not be built");
    if (answer == Answer::no_native_window) return core::WindowOpened{true};
    open.push_back(request.label);
    return core::WindowOpened{false};
  }
  base::Result<void> window(std::string_view label,
                            const std::vector<desktop_pipe::WindowOp>& ops) override {
    std::string names;
    for (const auto& op : ops) {
      if (!names.empty()) names += "+";
      names += codec::to_tree(op)["op"].get<std::string>();
    }
    record({"window", std::string(label), names, codec::to_tree(ops)});
    std::lock_guard lock(mutex);
    for (const auto& op : ops) {
      if (std::holds_alternative<desktop_pipe::window_op::Destroy>(op)) std::erase(open, label);
    }
    if (failing_ops.count(names)) return base::fail("the window refused " + names);
    return {};
  }
  void set_taskbar(std::string_view label, models::TaskbarState state,
                   std::uint32_t progress) override {
    record({"taskbar", std::string(label), codec::to_text(state), progress});
  }
  void clear_taskbar(std::string_view label) override {
    record({"clearTaskbar", std::string(label), "", nullptr});
  }
  void close_all_windows() override { closed_windows = true; }
  void launch_client(std::optional<std::string> focus) override {
    std::lock_guard lock(mutex);
    launched.push_back(focus.value_or(""));
  }
  bool post_ui(std::function<void()> task) override {
    ++posted;
    task();
    return true;
  }
  void shutdown() override {}
  void exit() override { exited = true; }

  // The received things of one kind (all kinds when empty), in order.
  std::vector<Received> log(std::string_view kind = {}) const {
    std::lock_guard lock(mutex);
    std::vector<Received> out;
    for (const auto& entry : received) {
      if (kind.empty() || entry.kind == kind) out.push_back(entry);
    }
    return out;
  }
  // The names of the events one window received, in order.
  std::vector<std::string> events_of(std::string_view label) const {
    std::vector<std::string> names;
    for (const auto& entry : log("event")) {
      if (entry.label == label) names.push_back(entry.name);
    }
    return names;
  }
  void clear() {
    std::lock_guard lock(mutex);
    received.clear();
  }
  // A window the application shows without the host having opened it.
  void show(const std::string& label) {
    std::lock_guard lock(mutex);
    open.push_back(label);
  }

  struct Emitted {
    std::string label, id;
    std::uint64_t offset;
    std::string text;
  };
  mutable std::mutex mutex;
  std::vector<Emitted> emitted;
  std::vector<Received> received;
  std::vector<std::string> open;
  std::vector<Answer> answers;
  std::set<std::string> failing_ops;
  std::vector<std::string> launched;
  std::atomic<bool> connected_flag{false};
  std::atomic<bool> closed_windows{false};
  std::atomic<bool> exited{false};
  std::atomic<int> posted{0};

 private:
  void record(Received entry) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(entry));
  }
};

inline std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (auto* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Polls `ready` every 20 ms for at most `limit`.
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// "c0\r\nc1\r\n..." as the terminal shows `echo` lines.
inline std::string counter_text(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += "c" + std::to_string(i) + "\r\n";
  return text;
}

// The stand-in for the gate's node program.
inline const fs::path stand_in_gate =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/peers/stand_in_gate.py";

// The sync log every process of the test's runtime appends to.
inline std::string keeper_log(const fs::path& tmp) {
  std::ifstream in(tmp / "quorvane-sync.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const char* sub : {"run", "tmp", "home", "data", "work"})
      fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv(started_by_keeper, "1", 1);
  }
  void TearDown() override {
    std::vector<std::shared_ptr<pty_client::PtyClient>> clients;
    for (auto& core : cores_) {
      if (auto client = core->keeper_client()) {
        keepers_.insert(client->keeper_pid());
        clients.push_back(client);
      }
      core->set_exiting();
    }
    for (auto pid : keepers_) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      security::imp::wait_for_exit(static_cast<std::int32_t>(pid), 5000ms);
    }
    // The link threads log their loss, reading the environment: they end
    // before it is put back.
    for (auto& client : clients) eventually([&] { return !client->alive(); }, 5000ms);
    for (auto& core : cores_) core->shutdown();
    clock_->stop();
    cores_.clear();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  fs::path work() const { return dir_ / "work"; }

  // A Core whose one project is the work folder. `keeper` false: no keeper
  // can be launched, so sessions open in the host.
  std::shared_ptr<core::Core> make_core(bool keeper = true) {
    store::StoredState state = store::StoredState::fresh();
    models::Project project;
    project.id = "work";
    project.name = "work";
    project.path = work().string();
    project.persistent = true;
    state.projects.push_back(project);
    state.project_order.push_back("work");
    core::CoreOptions options;
    const fs::path copies = dir_ / "data/com.quorvane.desktop/host";
    if (keeper) {
      options.keeper_launch_from = [copies] {
        test_support::link_host_copy(QUORVANE_EXE, copies);
        return base::Result<pty_client::PtyClient::LaunchFrom>(
            pty_client::PtyClient::LaunchFrom{QUORVANE_EXE, copies});
      };
    } else {
      options.keeper_launch_from = [] {
        return base::Result<pty_client::PtyClient::LaunchFrom>(base::fail("no keeper here"));
      };
    }
    options.idle_and_outdated = [](pty_client::PtyClient&) { return false; };
    options.profiles = std::vector<models::ShellProfile>{
        models::ShellProfile{"sh", "sh", "/bin/sh", {}, std::nullopt}};
    options.clock = clock_;
    options.sweeps = false;  // a test that wants the periodic threads asks for them
    options.notice_watch = false;
    // The test's desktop is light and has no logind, whatever machine runs it.
    options.prefers_dark = [] { return false; };
    options.keep_awake_power.inhibit = [](platform::power::Hold) {
      return base::Result<platform::posix::UniqueFd>(base::fail("no logind in the tests"));
    };
    options.keep_awake_power.present = [] { return false; };
    options.client_intake = client_commands::handle_client_raw;
    if (configure_) configure_(options, state);
    link_ = std::make_shared<RecordingLink>();
    auto made = core::Core::create(link_, store::DesktopStore(dir_ / "state.json", state),
                                   std::move(options));
    EXPECT_TRUE(made) << made.error();
    cores_.push_back(*made);
    return *made;
  }

  static core::SpawnRequest request() {
    core::SpawnRequest request;
    request.project_id = "work";
    request.profile = models::ShellProfile{"sh", "sh", "/bin/sh", {}, std::nullopt};
    request.folder = "/";
    request.size = std::make_pair(std::uint16_t{80}, std::uint16_t{24});
    return request;
  }

  static std::string history(core::Core& core, const std::string& id) {
    auto buffer = core.viewers().session_buffer(id);
    return buffer ? buffer->text : std::string();
  }

  static bool shows(core::Core& core, const std::string& id, const std::string& needle,
                    std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return history(core, id).find(needle) != std::string::npos; }, limit);
  }

  static constexpr const char* kVars[] = {"XDG_RUNTIME_DIR", "TMPDIR", "HOME", "XDG_DATA_HOME",
                                          started_by_keeper};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  test_pty::TempDir dir_;
  std::shared_ptr<RecordingLink> link_;
  // The clock of every Core the test makes; its periodic threads wait on it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // Changes a test makes to the options and the first state of make_core.
  std::function<void(core::CoreOptions&, store::StoredState&)> configure_;
  std::vector<std::shared_ptr<core::Core>> cores_;
  std::set<std::uint32_t> keepers_;
};

}  // namespace core_test
