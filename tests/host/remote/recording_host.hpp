// A host core that records what remote access asks of it, in order, and
// lets a test wait (boundedly) for a call to arrive.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/remote/client_host.hpp"

namespace remote_test {

inline constexpr std::string_view secret = "test-gate-secret";
// Bounds every wait of a test, so that a fault fails the test instead of
// hanging it.
inline constexpr auto patience = std::chrono::seconds(20);

class RecordingHost : public remote::ClientHost {
 public:
  // Each call as one line: "add", "sign-in <text>", "raw <text>", "remove",
  // "files <device or -> <blocking|non-blocking> <request>".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return std::count_if(calls_.begin(), calls_.end(),
                         [&](const std::string& call) { return call.starts_with(prefix); });
  }
  // Waits until `n` calls begin with `prefix`; false after `within`.
  bool wait_for(std::string_view prefix, std::size_t n = 1,
                std::chrono::seconds within = patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] {
      return std::count_if(calls_.begin(), calls_.end(), [&](const std::string& call) {
               return call.starts_with(prefix);
             }) >= static_cast<std::ptrdiff_t>(n);
    });
  }
  std::uint16_t port() {
    std::lock_guard lock(mutex_);
    return port_;
  }
  std::string client_id() {
    std::lock_guard lock(mutex_);
    return client_id_;
  }
  bool gate_ready() {
    std::lock_guard lock(mutex_);
    return gate_ready_;
  }
  remote::ClientSink sink() {
    std::lock_guard lock(mutex_);
    return *sink_;
  }
  remote::CloseSignal close_signal() {
    std::lock_guard lock(mutex_);
    return *close_;
  }

  void settle_firewall_at_start() override {}
  base::Result<void> start_gate(std::uint16_t app_port) override {
    std::lock_guard lock(mutex_);
    port_ = app_port;
    return {};
  }
  void set_gate_ready(bool ready) override {
    std::lock_guard lock(mutex_);
    gate_ready_ = ready;
  }
  void supervise_gate() override {}
  void broadcast() override {}
  void resume_remote_node() override {}
  void start_firewall_monitor() override {}

  std::string gate_secret() const override { return std::string(secret); }
  std::optional<std::string> paired_device_for(const gate::GateIdentity& identity) override {
    if (identity.pairing) return std::nullopt;
    return "device-1";
  }
  // Reads the request up to its empty line (or the end of the stream) from
  // the blocking socket and answers "204".
  // While held, each file request records "held" and waits for `release`.
  void hold_files() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release_files() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void serve_files(platform::posix::UniqueFd socket,
                   std::optional<std::string> device_id) override {
    {
      std::unique_lock lock(mutex_);
      if (held_) {
        calls_.push_back("held");
        changed_.notify_all();
        changed_.wait_for(lock, patience, [&] { return !held_; });
      }
    }
    const bool blocking = (::fcntl(socket.get(), F_GETFL) & O_NONBLOCK) == 0;
    timeval limit{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(socket.get(), chunk, sizeof chunk);
      if (got <= 0) break;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    constexpr std::string_view answer = "HTTP/1.1 204 No Content\r\n\r\n";
    [[maybe_unused]] auto written = ::write(socket.get(), answer.data(), answer.size());
    record("files " + device_id.value_or("-") + (blocking ? " blocking " : " non-blocking ") +
           request);
  }
  void add_direct_client(const std::string& client_id, const gate::GateIdentity&,
                         remote::ClientSink sink, remote::CloseSignal close) override {
    {
      std::lock_guard lock(mutex_);
      client_id_ = client_id;
      sink_.emplace(std::move(sink));
      close_.emplace(std::move(close));
    }
    record("add");
  }
  void handle_url_sign_in(const std::string& client_id, const std::string& text) override {
    record(checked(client_id) + "sign-in " + text);
  }
  void handle_client_raw(const std::string& client_id, const std::string& text) override {
    record(checked(client_id) + "raw " + text);
  }
  void remove_client(const std::string& client_id) override {
    record(checked(client_id) + "remove");
  }

 private:
  std::string checked(const std::string& client_id) {
    std::lock_guard lock(mutex_);
    return client_id == client_id_ ? "" : "unknown client ";
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::uint16_t port_ = 0;
  bool gate_ready_ = false;
  bool held_ = false;
  std::string client_id_;
  std::optional<remote::ClientSink> sink_;
  std::optional<remote::CloseSignal> close_;
};

}  // namespace remote_test
