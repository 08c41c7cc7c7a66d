// The output handler as a whole: any output, cut into chunks of any size at
// any pace, into a session that a window and a phone view, with some of it
// coming back as the window's input. It never crashes or hangs; every
// viewer receives the chunks at strictly continuous offsets, the same bytes
// on both roads; the session's offset counts every byte sent and the kept
// history is the end of what was sent.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/test_seam.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Time moves only when the input says so.
class StepClock final : public core::Clock {
 public:
  Mono now() override { return mono_; }
  Wall wall() override { return wall_; }
  void sleep_for(std::chrono::milliseconds) override {}
  void advance(std::chrono::milliseconds by) {
    mono_ += by;
    wall_ += by;
  }

 private:
  Mono mono_ = Mono{} + std::chrono::hours(1);
  Wall wall_ = Wall{} + std::chrono::hours(24 * 365 * 50);
};

struct Sent {
  std::uint64_t offset;
  std::string text;
};

class Link final : public core::DesktopLink {
 public:
  bool connected() const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
  void emit_data(std::string_view, std::string_view, std::uint64_t offset,
                 std::string_view text) override {
    std::lock_guard lock(mutex);
    shown.push_back({offset, std::string(text)});
  }
  void emit_all(std::string_view, const nlohmann::json&) override {}
  base::Result<core::WindowOpened> open_window(const desktop_pipe::OpenWindow&) override {
    return base::fail("none");
  }
  base::Result<void> window(std::string_view, const std::vector<desktop_pipe::WindowOp>&) override {
    return base::fail("none");
  }
  void set_taskbar(std::string_view, models::TaskbarState, std::uint32_t) override {}
  void clear_taskbar(std::string_view) override {}
  void close_all_windows() override {}
  void launch_client(std::optional<std::string>) override {}
  bool post_ui(std::function<void()> task) override {
    task();
    return true;
  }
  void exit() override {}
  void shutdown() override {}

  std::mutex mutex;
  std::vector<Sent> shown;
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
  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::shared_ptr<core::Core> core;
  std::vector<Sent> phone;
  std::mutex phone_mutex;

  World() {
    store::StoredState state = store::StoredState::fresh();
    state.settings.follow_working_directory = false;
    core::CoreOptions options;
    options.keeper_launch_from = [] {
      return base::Result<pty_client::PtyClient::LaunchFrom>(base::fail("no keeper"));
    };
    options.profiles = std::vector<models::ShellProfile>{};
    options.clock = clock;
    options.sweeps = false;
    auto made = core::Core::create(
        link,
        store::DesktopStore(std::filesystem::temp_directory_path() / "fuzz-output-handler.json",
                            state),
        std::move(options));
    require(made.ok());
    core = *made;
    core::RemoteClient phone_client;
    phone_client.device_id = "phone";
    phone_client.viewing = {"s"};
    phone_client.send = [this](std::string text) {
      auto message = nlohmann::json::parse(text);
      if (message["type"] == "session.output") {
        std::lock_guard lock(phone_mutex);
        phone.push_back({message["offset"].get<std::uint64_t>(), message["data"]});
      }
      return true;
    };
    core->remote_clients().add_client("phone", std::move(phone_client));
  }
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = world();
  // The first byte chooses the chunk sizes and pauses, the second the grid.
  const unsigned pattern = data[0];
  const auto rows = static_cast<std::uint16_t>(1 + data[1] % 40);
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  {
    // Named apart: a lambda may not capture a structured binding in clang 14.
    auto channel = core::writer_channel();
    models::TerminalSession record;
    record.id = "s";
    record.project_id = "p";
    record.status = "running";
    core::TestSeam::with_inner(*w.core, [&](core::Inner& inner) {
      inner.sessions->erase("s");
      inner.sessions->emplace(
          "s", core::ManagedSession(record, std::make_unique<Master>(), std::move(channel.first),
                                    std::make_unique<Killer>(), 80, rows, std::nullopt));
      inner.windows.bind("w", "p");
      inner.windows.subscribe("w", "s");
    });
  }
  w.link->shown.clear();
  w.phone.clear();
  std::size_t at = 0;
  for (unsigned round = 0; at < input.size(); ++round) {
    const std::size_t length = 1 + (pattern * (round + 1) * 13 + round) % (pattern % 128 + 1);
    const std::string_view chunk = input.substr(at, length);
    at += chunk.size();
    w.clock->advance(std::chrono::milliseconds((pattern * 31 + round * 97) % 900));
    // Chunks are text, as the consumer hands them on (invalid bytes
    // replaced); they may end inside an escape sequence.
    std::string text;
    codec::utf8::append_lossy(text, chunk);
    w.core->on_terminal_data("s", std::move(text));
    // The window types, answers and reports meanwhile: the same bytes as
    // its input, through the reply and focus checks.
    if (round % 3 == 1) {
      w.core->viewers().write_session_input("s", std::string(chunk),
                                            core::TerminalController::desktop("w"), std::nullopt);
    }
  }
  std::string stream;
  for (const auto& sent : w.link->shown) {
    require(sent.offset == stream.size());
    require(!sent.text.empty());
    stream += sent.text;
  }
  std::string phone_stream;
  for (const auto& sent : w.phone) {
    require(sent.offset == phone_stream.size());
    phone_stream += sent.text;
  }
  require(phone_stream == stream);
  core::TestSeam::with_inner(*w.core, [&](core::Inner& inner) {
    const auto& session = inner.sessions->at("s");
    require(session.output_offset == stream.size());
    const std::string_view kept = session.history.text;
    require(kept.size() <= stream.size() &&
            stream.compare(stream.size() - kept.size(), kept.size(), kept) == 0);
  });
  return 0;
}
