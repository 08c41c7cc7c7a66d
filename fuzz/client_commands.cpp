// Random requests from an authorised client, carried out against a live Core
// with a session running: nothing crashes, no reply is sent while the sender
// holds "desktop state" or "remote clients", every request with an id gets
// at most one answer (a bridge reload exactly one, from its thread), and
// afterwards the host still answers.
//
// Every path a request names is moved into a private folder first (and HOME
// and the gate's folder point there too), so a run never touches files of
// the machine.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/client_commands/commands.hpp"
#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/test_seam.hpp"
#include "host/messages/client_message.hpp"
#include "host/messages/server_message.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/base/overload.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace client = messages::client;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "client commands: %s\n", what);
  std::abort();
}

class StillClock final : public core::Clock {
 public:
  Mono now() override { return Mono{} + std::chrono::hours(1); }
  Wall wall() override { return Wall{} + std::chrono::hours(24 * 365 * 50); }
  void sleep_for(std::chrono::milliseconds) override {}
};

class Master final : public core::Master {
 public:
  void resize(pty_client::PtySize size) override { size_ = size; }
  pty_client::PtySize size() const override { return size_; }
  std::optional<int> raw_fd() const override { return std::nullopt; }

 private:
  pty_client::PtySize size_{24, 80, 0, 0};
};

class Killer final : public core::Killer {
 public:
  void kill() override {}
};

struct World {
  fs::path root;
  std::shared_ptr<core::Core> core;
  std::mutex mutex;
  std::map<std::string, int> answers;  // request id -> replies seen
  std::uint64_t requests = 0;          // request ids are never used twice

  World() {
    root = fs::temp_directory_path() / ("fuzz-client-commands-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    static const fs::path sandbox = root;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(sandbox, ignored);
    });
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("QUORVANE_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("QUORVANE_GATE_STATE_DIR", (root / "gate").c_str(), 1);
    store::StoredState state = store::StoredState::fresh();
    models::Project project;
    project.id = "work";
    project.name = "work";
    project.path = (root / "home").string();
    project.persistent = true;
    state.projects.push_back(project);
    state.project_order.push_back("work");
    store::StoredDevice phone;
    phone.device.id = "phone";
    phone.device.key_fingerprint = "SHA256:phone";
    state.devices.push_back(phone);
    core::CoreOptions options;
    options.keeper_launch_from = [] {
      return base::Result<pty_client::PtyClient::LaunchFrom>(base::fail("no keeper"));
    };
    // A shell that cannot start: requests for new sessions fail without
    // filling the machine with processes.
    options.profiles = std::vector<models::ShellProfile>{
        models::ShellProfile{"sh", "sh", (root / "no-shell").string(), {}, std::nullopt}};
    options.clock = std::make_shared<StillClock>();
    options.sweeps = false;
    auto made =
        core::Core::create(std::make_shared<core::HeadlessLink>(nullptr),
                           store::DesktopStore(root / "state.json", state), std::move(options));
    require(made.ok(), "the core starts");
    core = *made;
    core::RemoteClient phone_client;
    phone_client.device_id = "phone";
    phone_client.send = [this](std::string text) {
      // Whoever sends must hold neither lock: another thread takes both.
      auto probe = std::async(std::launch::async, [this] {
        core::TestSeam::with_inner(*core, [](core::Inner&) {});
        (void)core->remote_clients().client_device_id("phone");
      });
      require(probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
              "a reply is sent with no lock held");
      auto message = nlohmann::json::parse(text);
      if (message.contains("requestId") && message["requestId"].is_string()) {
        std::lock_guard lock(mutex);
        ++answers[message["requestId"].get<std::string>()];
      }
      return true;
    };
    core->remote_clients().add_client("phone", std::move(phone_client));
  }

  // A running session "s", made afresh for every input.
  void reset_session() {
    auto channel = core::writer_channel();
    models::TerminalSession record;
    record.id = "s";
    record.project_id = "work";
    record.status = "running";
    core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      inner.sessions->erase("s");
      inner.sessions->emplace(
          "s", core::ManagedSession(record, std::make_unique<Master>(), std::move(channel.first),
                                    std::make_unique<Killer>(), 80, 24, std::nullopt));
    });
  }

  // One plain name, never "." or "..", made of the text's safe bytes.
  static std::string name_in(std::string_view text) {
    std::string name = "n";
    for (char c : text.substr(0, 40)) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') name += c;
    }
    return name;
  }
  std::string inside(std::string_view text) const {
    return (root / "home" / name_in(text)).string();
  }
  void confine(std::string& path) const { path = inside(path); }
  void confine(std::optional<std::string>& path) const {
    if (path) confine(*path);
  }
  void confine(std::vector<std::string>& paths) const {
    for (auto& path : paths) confine(path);
  }

  // Moves every path and new name of the request into the private folder.
  void confine(messages::ClientMessage& message) const {
    std::visit(base::Overload{
                   [&](client::ProjectCreate& m) { confine(m.path); },
                   [&](client::DirectoryList& m) { confine(m.path); },
                   [&](client::FilesList& m) { confine(m.path); },
                   [&](client::FilesExists& m) { confine(m.paths); },
                   [&](client::FilesCreateFolder& m) {
                     confine(m.dir_path);
                     m.name = name_in(m.name);
                   },
                   [&](client::FilesRename& m) {
                     confine(m.path);
                     confine(m.dir_path);
                     m.name = name_in(m.name);
                   },
                   [&](client::FilesDelete& m) {
                     confine(m.paths);
                     confine(m.dir_path);
                   },
                   [&](client::FilesCopy& m) {
                     confine(m.paths);
                     confine(m.destination_dir);
                     confine(m.dir_path);
                   },
                   [&](client::FilesMove& m) {
                     confine(m.paths);
                     confine(m.destination_dir);
                     confine(m.dir_path);
                   },
                   [&](client::TerminalOpenAtPath& m) { confine(m.path); },
                   [](auto&) {},
               },
               message);
  }
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  w.reset_session();
  {
    std::lock_guard lock(w.mutex);
    w.answers.clear();
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  int count = 0;
  std::vector<std::string> reloads;  // answered later, by the reload
  while (at < input.size() && count < 64) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    auto message = messages::read_client_message(input.substr(at, end - at));
    at = end + 1;
    if (!message) continue;
    ++count;
    w.confine(*message);
    // Request ids are made unique, so that each answer can be counted.
    std::optional<std::string> request_id;
    if (messages::request_id(*message)) {
      request_id = "q" + std::to_string(++w.requests);
      std::visit(
          [&](auto& m) {
            if constexpr (requires { m.request_id; }) m.request_id = *request_id;
          },
          *message);
    }
    client_commands::run_client_command(*w.core, "phone", request_id, *message);
    if (std::holds_alternative<client::BridgeReload>(*message)) {
      reloads.push_back(*request_id);
    } else if (request_id) {
      std::lock_guard lock(w.mutex);
      require(w.answers[*request_id] <= 1, "a request is answered once at most");
    }
  }
  // Every reload is answered once, when it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const auto& id : reloads) {
    for (;;) {
      int answers = 0;
      {
        std::lock_guard lock(w.mutex);
        answers = w.answers[id];
      }
      require(answers <= 1, "a reload is answered once at most");
      if (answers == 1) break;
      require(std::chrono::steady_clock::now() < deadline, "a reload is answered");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The host still answers.
  const std::string alive = "alive" + std::to_string(++w.requests);
  client_commands::run_client_command(*w.core, "phone", alive, client::SnapshotRequest{alive});
  std::lock_guard lock(w.mutex);
  require(w.answers[alive] == 1, "the host still answers");
  return 0;
}
