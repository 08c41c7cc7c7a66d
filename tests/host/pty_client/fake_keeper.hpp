// A stand-in keeper on the real endpoint, for the link's own rules: it binds
// the keeper's endpoint in the test's private directory, accepts one
// connection at a time, reads the hello, answers what the test scripted, and
// then lets the test read and write frames on the connection.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/ipc/unix.hpp"
#include "shared/keeper_pipe/pipe.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace test_keeper {

namespace proto = keeper_protocol;

class Connection {
 public:
  Connection() = default;
  Connection(platform::posix::UniqueFd fd, proto::control::Hello hello)
      : fd_(std::move(fd)), hello_(std::move(hello)) {}

  const proto::control::Hello& hello() const { return hello_; }

  void send(const proto::Frame& frame) { proto::write_all(fd_.get(), proto::encode(frame)); }
  void send_raw(const std::string& bytes) { proto::write_all(fd_.get(), bytes); }

  // The next frame from the host within the time limit: none at the limit or
  // at the end of the stream (see `ended`). Unreadable frames are skipped.
  std::optional<proto::Frame> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!frames_.empty()) {
        auto frame = std::move(frames_.front());
        frames_.erase(frames_.begin());
        return frame;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ended_) return std::nullopt;
      struct pollfd ready {
        fd_.get(), POLLIN, 0
      };
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) {
        ended_ = true;
        continue;
      }
      std::string_view bytes(buffer, static_cast<std::size_t>(got));
      while (!bytes.empty()) {
        bytes.remove_prefix(reader_.put(bytes));
        if (reader_.failed()) {
          ended_ = true;
          break;
        }
        if (reader_.done()) {
          if (auto frame = reader_.take()) frames_.push_back(std::move(*frame));
        }
      }
    }
  }

  // The next control message of type T, skipping others; none at the limit.
  template <class T>
  std::optional<T> next_control(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      if (auto* control = std::get_if<proto::Control>(&*frame)) {
        if (auto* message = std::get_if<T>(control)) return *message;
      }
    }
    return std::nullopt;
  }

  // Waits until the host closed its end.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline)
      next(std::chrono::milliseconds(50));
    return ended_;
  }

  void close() { fd_.reset(); }

 private:
  platform::posix::UniqueFd fd_;
  proto::control::Hello hello_;
  proto::FrameReader reader_;
  std::vector<proto::Frame> frames_;
  bool ended_ = false;
};

class FakeKeeper {
 public:
  FakeKeeper() {
    auto bound = ipc::unix::Listener::bind(keeper_pipe::endpoint);
    if (bound) bound_.emplace(std::move(*bound));
  }
  ~FakeKeeper() {
    if (bound_) bound_->stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_.has_value(); }

  // Accepts the next connection in the background, reads its hello and
  // answers with `first` (welcome or busy, maybe after other frames).
  void answer_next(std::vector<proto::Frame> first) {
    if (thread_.joinable()) thread_.join();
    promise_ = {};
    accepted_ = promise_.get_future();
    thread_ = std::thread([this, first = std::move(first)] {
      auto accepted = ipc::unix::Listener::accept(*bound_);
      if (!accepted || !*accepted) return;
      auto fd = std::move((*accepted)->stream);
      auto hello_frame = proto::read_frame(fd.get());
      proto::control::Hello hello;
      if (hello_frame && *hello_frame) {
        if (auto* control = std::get_if<proto::Control>(&**hello_frame)) {
          if (auto* h = std::get_if<proto::control::Hello>(control)) hello = *h;
        }
      }
      for (const auto& frame : first) proto::write_all(fd.get(), proto::encode(frame));
      promise_.set_value(Connection(std::move(fd), std::move(hello)));
    });
  }

  Connection connection() { return accepted_.get(); }

  static proto::Frame welcome(std::uint32_t protocol = 5,
                              std::vector<proto::SessionInfo> sessions = {},
                              std::string exe = "/keeper/quorvane") {
    proto::control::Welcome w;
    w.protocol = protocol;
    w.host_pid = 4242;
    w.host_exe = std::move(exe);
    w.sessions = std::move(sessions);
    return proto::Control(w);
  }

 private:
  std::optional<ipc::unix::Bound> bound_;
  std::thread thread_;
  std::promise<Connection> promise_;
  std::future<Connection> accepted_;
};

}  // namespace test_keeper
