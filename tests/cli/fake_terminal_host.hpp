// A terminal socket served by the test itself, for what a real host never
// does on purpose: output past a gap, output before an answer, messages of
// the wrong shape, or a refusal at a moment of the test's choosing. It
// records every request line, answers each with the lines the test's script
// gives, and can send more at any time.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/ipc/unix.hpp"
#include "shared/terminal_socket/endpoint.hpp"

namespace cli_test {

class FakeTerminalHost {
 public:
  using Script = std::function<std::vector<std::string>(const nlohmann::json& request)>;

  explicit FakeTerminalHost(Script script) : script_(std::move(script)) {
    auto outcome = ipc::unix::bind_locked(terminal_socket::endpoint);
    bound_.emplace(std::move(std::get<ipc::unix::Bound>(outcome)));
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeTerminalHost() {
    bound_->stop();
    {
      std::lock_guard lock(mutex_);
      deaf_ = false;
      changed_.notify_all();
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    thread_.join();
  }

  // Stops reading the current connection, as a host that has given up on a
  // client does: the client's sends fail from now on, while the connection
  // stays open until `hang_up`.
  void deafen() {
    std::lock_guard lock(mutex_);
    deaf_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
  }
  // Closes the connection `deafen` left open.
  void hang_up() {
    std::lock_guard lock(mutex_);
    deaf_ = false;
    changed_.notify_all();
  }

  // Refuses the next `connections` connections as a host past its limit
  // does: its one error line, then the connection closes unread.
  void refuse_connections(std::size_t connections) {
    std::lock_guard lock(mutex_);
    refused_connections_ = connections;
  }
  // Refuses the first request of this type the same way, unhandled, as a
  // host does when a newcomer takes the reserve seat of an idle client.
  void refuse_request(const std::string& type) {
    std::lock_guard lock(mutex_);
    refused_type_ = type;
  }
  // How many connections were accepted so far.
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // The one line a host past its connection limit sends.
  static std::string refusal() {
    return R"({"type":"error","code":"TOO_MANY_CLIENTS","message":"The host already serves )"
           R"(256 terminal connections; close some and try again."})";
  }

  // Sends a line on the current connection.
  void send(const std::string& line) {
    std::lock_guard lock(mutex_);
    write_line(line);
  }

  // Whether a request with this "type" came within the bound; its text.
  std::optional<nlohmann::json> await_request(
      const std::string& type, std::size_t nth = 0,
      std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, bound, [&] {
      std::size_t seen = 0;
      for (const auto& request : requests_) {
        if (request.value("type", "") == type && seen++ == nth) {
          found = request;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (fd_ >= 0) (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void serve() {
    for (;;) {
      auto accepted = ipc::unix::Listener::accept(*bound_);
      if (!accepted || !*accepted) return;
      auto stream = std::move((*accepted)->stream);
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
        if (refused_connections_ > 0) {
          --refused_connections_;
          const std::string text = refusal() + "\n";
          (void)!::send(stream.get(), text.data(), text.size(), MSG_NOSIGNAL);
          continue;
        }
        fd_ = stream.get();
      }
      std::string line;
      char c = 0;
      bool refused = false;
      while (!refused && ::read(stream.get(), &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        auto request = nlohmann::json::parse(line, nullptr, false);
        line.clear();
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        if (!refused_type_.empty() && request.value("type", "") == refused_type_) {
          refused_type_.clear();
          write_line(refusal());
          refused = true;
          continue;
        }
        for (const std::string& reply : script_(request)) write_line(reply);
      }
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !deaf_; });
      fd_ = -1;
    }
  }

  Script script_;
  std::optional<ipc::unix::Bound> bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> requests_;
  int fd_ = -1;
  bool deaf_ = false;
  std::size_t accepted_ = 0;
  std::size_t refused_connections_ = 0;
  std::string refused_type_;
  std::thread thread_;
};

}  // namespace cli_test
