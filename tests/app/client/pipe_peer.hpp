// Test stand-in for the host's end of the desktop pipe: serves the endpoint
// in the test's private runtime, accepts the application, reads its
// messages and sends whatever a scenario needs, frame by frame.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/client/session.hpp"
#include "platform/posix/write_all.hpp"
#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"
#include "shared/ipc/unix.hpp"

namespace test_support {

// The endpoint is bound in the constructor, so the application can connect before accept is
// called. accept takes one connection; next then moves bytes from the socket through buffer_ into
// the frame reader until a message is complete, and the send methods write to the same socket.
// drop ends the connection but keeps the listener, so another accept can follow. Nothing here is
// locked, so calls that share the reader and buffer must not overlap.
class PipePeer {
 public:
  explicit PipePeer(std::string endpoint = client::desktop_pipe_endpoint)
      : bound_(bind(endpoint)) {}

  bool accept(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    pollfd p{bound_.listener(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    auto accepted = ipc::unix::Listener::try_accept(bound_);
    if (!accepted || !*accepted) return false;
    stream_ = std::move((*accepted)->stream);
    // A frame left half read by an earlier connection would otherwise swallow the first bytes of
    // this one.
    reader_ = {};
    return true;
  }

  // The next JSON message from the application; none on time-out or end.
  std::optional<desktop_pipe::ClientMsg> next(
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The deadline is fixed once, so data that arrives in small pieces cannot stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read can bring several frames, so buffered bytes are used up before polling; otherwise
      // a message already here could wait on a silent socket.
      while (!buffer_.empty()) {
        // The reader may take only part of the buffer. Whatever it leaves stays for the next frame
        // or the next call.
        std::size_t used = reader_.put(buffer_);
        buffer_.erase(0, used);
        if (reader_.failed()) return std::nullopt;
        if (reader_.done()) {
          auto frame = reader_.take();
          if (!frame) return std::nullopt;
          auto* json = std::get_if<desktop_pipe::JsonFrame>(&*frame);
          // Frames that are not JSON, such as terminal data, are dropped and the search goes on.
          if (json == nullptr) continue;
          auto message = desktop_pipe::read_client_msg(json->text);
          if (!message) return std::nullopt;
          return std::move(*message);
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stream_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char bytes[65536];
      ssize_t n = ::read(stream_.get(), bytes, sizeof bytes);
      // Zero means the application closed its end and a negative value is an error; both end the
      // wait.
      if (n <= 0) return std::nullopt;
      buffer_.append(bytes, static_cast<std::size_t>(n));
    }
  }

  // The next message of type T, skipping others (focus, geometry...).
  template <class T>
  std::optional<T> next_of(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Skipped messages use up the same limit and are gone afterwards, so a test has to ask for
      // messages in the order they arrive.
      if (left.count() <= 0) return std::nullopt;
      auto message = next(left);
      if (!message) return std::nullopt;
      if (auto* wanted = std::get_if<T>(&*message)) return std::move(*wanted);
    }
  }

  bool send(const desktop_pipe::HostMsg& message) {
    return send_raw(desktop_pipe::frame::encode_json(message));
  }
  bool send_data(const desktop_pipe::DataFrame& data) {
    return send_raw(desktop_pipe::frame::encode_data(data));
  }
  bool send_raw(const std::string& bytes) {
    return platform::posix::write_all(stream_.get(), bytes);
  }

  bool welcome(bool crash_reports = false) {
    desktop_pipe::Welcome w;
    // Both ends take the build from the same version macro, so a test's welcome names the current
    // build.
    w.build = build_id::BuildId::current(QUORVANE_VERSION);
    w.pid = static_cast<std::uint32_t>(::getpid());
    w.identifier = std::string(desktop_pipe::bundle_identifier);
    w.accepted = true;
    w.crash_reports = crash_reports;
    return send(desktop_pipe::HostMsg(w));
  }
  bool refuse(desktop_pipe::Refusal refusal) {
    desktop_pipe::Welcome w;
    w.build = build_id::BuildId::current(QUORVANE_VERSION);
    w.accepted = false;
    w.refusal = std::move(refusal);
    return send(desktop_pipe::HostMsg(w));
  }

  void drop() {
    // shutdown ends both directions of the connection itself, so the application sees the end even
    // if another copy of the descriptor is open. The check lets drop be called with no connection.
    if (stream_.get() >= 0) ::shutdown(stream_.get(), SHUT_RDWR);
    stream_ = {};
    buffer_.clear();
  }

 private:
  static ipc::unix::Bound bind(const std::string& endpoint) {
    auto bound = ipc::unix::Listener::bind(endpoint);
    // Throwing from the constructor stops the test here, with the cause, instead of letting it run
    // into time-outs.
    if (!bound) throw std::runtime_error("cannot serve the pipe: " + bound.error());
    return std::move(*bound);
  }

  ipc::unix::Bound bound_;
  ipc::unix::UniqueFd stream_;
  desktop_pipe::frame::FrameReader reader_;
  std::string buffer_;
};

}  // namespace test_support
