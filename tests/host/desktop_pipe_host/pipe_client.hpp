// A desktop application as the tests drive it: connects to the desktop pipe,
// says hello, calls operations and collects what the host sends (replies,
// events, window requests, terminal data by session).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/desktop_pipe_host/server.hpp"
#include "shared/desktop_pipe/client_msg.hpp"
#include "shared/desktop_pipe/frame.hpp"
#include "shared/desktop_pipe/host_msg.hpp"
#include "shared/ipc/unix.hpp"

namespace pipe_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline desktop_pipe::Hello hello_with(std::vector<std::string> labels,
                                      std::optional<std::string> project = "work") {
  desktop_pipe::Hello hello;
  hello.build = build_id::BuildId::current(QUORVANE_VERSION);
  hello.pid = static_cast<std::uint32_t>(::getpid());
  hello.identifier = std::string(desktop_pipe::bundle_identifier);
  hello.reason = "launch";
  for (auto& label : labels) hello.windows.push_back({label, false, project});
  return hello;
}

class PipeClient {
 public:
  // Connects to the desktop pipe (waiting up to 20 s for the server).
  static PipeClient connect() {
    const auto deadline = Clock::now() + 20s;
    for (;;) {
      auto outcome = ipc::unix::connect(desktop_pipe::endpoint_name(), Clock::now() + 5s);
      if (auto* fd = std::get_if<platform::posix::UniqueFd>(&outcome)) {
        return PipeClient(std::move(*fd));
      }
      if (Clock::now() > deadline) return PipeClient(platform::posix::UniqueFd());
      ::usleep(20000);
    }
  }

  explicit PipeClient(platform::posix::UniqueFd fd) : fd_(std::move(fd)) {}
  bool ok() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // Without SIGPIPE: the host may have closed the connection.
  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  bool send(const desktop_pipe::ClientMsg& message) {
    return send_raw(desktop_pipe::frame::encode_json(message));
  }

  // The next frame, or none at the end of the stream or after `limit`.
  std::optional<desktop_pipe::PipeFrame> read(std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (pending_ < buffer_.size()) {
        pending_ += reader_.put(std::string_view(buffer_).substr(pending_));
        if (reader_.failed()) return std::nullopt;
        if (reader_.done()) {
          auto frame = reader_.take();
          if (!frame) return std::nullopt;
          return std::move(*frame);
        }
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t got = ::read(fd_.get(), chunk, sizeof chunk);
      if (got <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.assign(chunk, static_cast<std::size_t>(got));
      pending_ = 0;
    }
  }

  // The next frame read as a host message, data frames collected on the
  // way; none at the end or after `limit`.
  std::optional<desktop_pipe::HostMsg> next_message(std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto frame =
          read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!frame) return std::nullopt;
      if (auto* data = std::get_if<desktop_pipe::DataFrame>(&*frame)) {
        collect(*data);
        continue;
      }
      auto message = desktop_pipe::read_host_msg(std::get<desktop_pipe::JsonFrame>(*frame).text);
      if (!message) continue;
      return std::move(*message);
    }
    return std::nullopt;
  }

  std::optional<desktop_pipe::Welcome> hello(const desktop_pipe::Hello& hello) {
    if (!send(hello)) return std::nullopt;
    auto message = next_message();
    if (!message) return std::nullopt;
    if (auto* welcome = std::get_if<desktop_pipe::Welcome>(&*message)) return *welcome;
    return std::nullopt;
  }

  // Calls an operation and waits for its reply; other messages are kept.
  std::optional<desktop_pipe::host_msg::Reply> call(const std::string& op,
                                                    const nlohmann::json& args,
                                                    const std::string& label = "terminal-a",
                                                    std::chrono::milliseconds limit = 30s) {
    const std::uint64_t id = ++ids_;
    if (!send(desktop_pipe::client_msg::Call{id, op, label, args})) return std::nullopt;
    return reply(id, limit);
  }
  // A call without an id: no reply comes.
  bool tell(const std::string& op, const nlohmann::json& args,
            const std::string& label = "terminal-a") {
    return send(desktop_pipe::client_msg::Call{std::nullopt, op, label, args});
  }

  std::optional<desktop_pipe::host_msg::Reply> reply(std::uint64_t id,
                                                     std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto message = next_message(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!message) return std::nullopt;
      if (auto* reply = std::get_if<desktop_pipe::host_msg::Reply>(&*message)) {
        if (reply->id == id) return *reply;
        replies.push_back(*reply);
        continue;
      }
      file_other(std::move(*message));
    }
    return std::nullopt;
  }

  // Reads one frame and files it (output, reply or other message); false
  // when none came within `limit` or the stream ended.
  bool pump(std::chrono::milliseconds limit = 100ms) {
    auto frame = read(limit);
    if (!frame) return false;
    if (auto* data = std::get_if<desktop_pipe::DataFrame>(&*frame)) {
      collect(*data);
      return true;
    }
    auto message = desktop_pipe::read_host_msg(std::get<desktop_pipe::JsonFrame>(*frame).text);
    if (!message) return true;
    if (auto* reply = std::get_if<desktop_pipe::host_msg::Reply>(&*message)) {
      replies.push_back(*reply);
    } else {
      file_other(std::move(*message));
    }
    return true;
  }

  // Reads until the session's output holds `needle`.
  bool wait_output(const std::string& session, const std::string& needle,
                   std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (output[session].find(needle) == std::string::npos) {
      if (Clock::now() >= deadline || ended_) return false;
      pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    return true;
  }

  bool ended() const { return ended_; }

  // Whether windows the host asks for are built (answered "window") as the
  // requests are read while waiting for something else.
  bool build_windows = false;

  // Output by session id, and the next offset expected of each.
  std::map<std::string, std::string> output;
  std::map<std::string, std::uint64_t> next_offset;
  std::vector<std::string> gaps;
  // Each data frame's offset, by session, in arrival order.
  std::map<std::string, std::vector<std::uint64_t>> offsets;
  std::vector<desktop_pipe::host_msg::Reply> replies;
  std::vector<desktop_pipe::HostMsg> others;

 private:
  void file_other(desktop_pipe::HostMsg message) {
    if (auto* open = std::get_if<desktop_pipe::host_msg::Open>(&message); open && build_windows) {
      send(desktop_pipe::client_msg::Opened{open->request, open->window.label,
                                            desktop_pipe::OpenOutcome::window()});
    }
    others.push_back(std::move(message));
  }

  void collect(const desktop_pipe::DataFrame& data) {
    auto it = next_offset.find(data.session_id);
    if (it != next_offset.end() && it->second != data.offset) {
      gaps.push_back(data.session_id + " at " + std::to_string(data.offset) + " expected " +
                     std::to_string(it->second));
    }
    next_offset[data.session_id] = data.offset + data.text.size();
    offsets[data.session_id].push_back(data.offset);
    output[data.session_id] += data.text;
  }

  platform::posix::UniqueFd fd_;
  desktop_pipe::frame::FrameReader reader_;
  std::string buffer_;
  std::size_t pending_ = 0;
  std::uint64_t ids_ = 0;
  bool ended_ = false;
};

}  // namespace pipe_test
