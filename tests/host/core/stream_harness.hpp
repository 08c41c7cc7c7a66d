// Sessions without a terminal for the output handler's tests: a session is
// put straight into Core's state with a master that records resizes and a
// writer channel the test reads (what the host writes into the program's
// input), and every viewer keeps what it receives in order: windows through
// a recording desktop link, clients through their send queues.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/pty_client/pty_client.hpp"
#include "test_seam.hpp"

namespace core_test {

class NoMaster final : public core::Master {
 public:
  explicit NoMaster(pty_client::PtySize size) : size_(size) {}
  void resize(pty_client::PtySize size) override { size_ = size; }
  pty_client::PtySize size() const override { return size_; }
  std::optional<int> raw_fd() const override { return std::nullopt; }

 private:
  pty_client::PtySize size_;
};

class NoKiller final : public core::Killer {
 public:
  void kill() override {}
};

// One thing a window or client received, in the order received.
struct Delivery {
  std::string to;    // window label or client id
  std::string kind;  // "data", an event name, or a message type
  std::uint64_t offset = 0;
  std::string text;  // data's text
  nlohmann::json payload;
};

// A desktop application that records every data frame and event.
class StreamLink final : public core::DesktopLink {
 public:
  explicit StreamLink(std::shared_ptr<std::mutex> mutex, std::vector<Delivery>* log)
      : mutex_(std::move(mutex)), log_(log) {}
  bool connected() const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override {
    std::lock_guard lock(*mutex_);
    log_->push_back({std::string(label), std::string(event), 0, {}, payload});
  }
  void emit_data(std::string_view label, std::string_view, std::uint64_t offset,
                 std::string_view text) override {
    std::lock_guard lock(*mutex_);
    log_->push_back({std::string(label), "data", offset, std::string(text), {}});
  }
  void emit_all(std::string_view, const nlohmann::json&) override {}
  base::Result<core::WindowOpened> open_window(const desktop_pipe::OpenWindow&) override {
    return base::fail("no windows here");
  }
  base::Result<void> window(std::string_view, const std::vector<desktop_pipe::WindowOp>&) override {
    return base::fail("no windows here");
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

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::vector<Delivery>* log_;
};

// The viewers of one Core and everything they received.
class Viewers {
 public:
  std::shared_ptr<StreamLink> link() { return std::make_shared<StreamLink>(mutex_, &log_); }

  // A client with a device that views the given sessions.
  core::RemoteClient client(const std::string& id, std::optional<std::string> device,
                            std::set<std::string> viewing) {
    core::RemoteClient client;
    client.device_id = std::move(device);
    client.viewing = std::move(viewing);
    client.send = [this, id](std::string text) {
      auto message = nlohmann::json::parse(text);
      Delivery d{
          id, message.value("type", ""), message.value("offset", std::uint64_t{0}), {}, message};
      if (d.kind == "session.output") d.text = message["data"];
      std::lock_guard lock(*mutex_);
      log_.push_back(std::move(d));
      return true;
    };
    return client;
  }

  // What `to` received, in order; kinds filtered when given.
  std::vector<Delivery> of(const std::string& to, std::vector<std::string> kinds = {}) const {
    std::lock_guard lock(*mutex_);
    std::vector<Delivery> out;
    for (const auto& d : log_) {
      if (d.to != to) continue;
      if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), d.kind) == kinds.end()) continue;
      out.push_back(d);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(*mutex_);
    log_.clear();
  }

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::vector<Delivery> log_;
};

// Puts a running session into Core; answers the receiving end of its writer
// channel.
inline core::WriterReceiver add_session(core::Core& core, const std::string& id,
                                        std::uint16_t cols = 80, std::uint16_t rows = 24,
                                        const std::string& project = "work") {
  auto [sender, receiver] = core::writer_channel();
  models::TerminalSession record;
  record.id = id;
  record.project_id = project;
  record.title = "sh";
  record.status = "running";
  record.cwd = "/";
  core::TestSeam::with_inner(core, [&](core::Inner& inner) {
    inner.sessions->erase(id);
    inner.sessions->emplace(
        id, core::ManagedSession(
                record, std::make_unique<NoMaster>(pty_client::PtySize{rows, cols, 0, 0}),
                std::move(sender), std::make_unique<NoKiller>(), cols, rows, std::nullopt));
    inner.session_order.push_back(id);
  });
  return std::move(receiver);
}

// Everything written into the session's input so far.
inline std::vector<std::string> written(core::WriterReceiver& input) {
  std::vector<std::string> out;
  for (;;) {
    std::optional<std::string> block;
    if (input.queue().wait_pop(block, std::chrono::steady_clock::now()) !=
        core::WriterQueue::Popped::item) {
      break;
    }
    out.push_back(std::move(*block));
  }
  return out;
}

}  // namespace core_test
