// A real keeper process on a private runtime directory, and a client that
// speaks the keeper protocol to it over its socket.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/keeper_protocol/frame.hpp"
#include "support/temp_dir.hpp"

namespace keeper::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace control = keeper_protocol::control;

// A private HOME, TMPDIR and XDG_RUNTIME_DIR for this test process and the
// keepers it starts; removed at the end.
class PrivateDirs {
 public:
  PrivateDirs();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path sync_log() const;
  std::string log_text() const;
  // Waits until the keeper's log holds `text`.
  bool wait_for_log(std::string_view text, Clock::duration timeout = 5s) const;

 private:
  test_support::TempDir dir_;
  std::filesystem::path root_;
};

class KeeperProcess {
 public:
  explicit KeeperProcess(const PrivateDirs& dirs);
  ~KeeperProcess();
  pid_t pid() const { return pid_; }
  // Waits for the process to end; its exit status, or none at the deadline.
  std::optional<int> wait_exit(Clock::duration timeout);
  bool running();
  // Resident memory in KiB, from /proc.
  long resident_kib() const;
  // Bytes the process has read so far (terminals, sockets, files), from /proc.
  long long bytes_read() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Connects to the keeper's endpoint, retrying while it starts.
int connect_keeper(Clock::duration timeout = 10s);

class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client();
  Client(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }
  void send_frame(const keeper_protocol::Frame& frame);
  void send(const keeper_protocol::Control& message) {
    send_frame(keeper_protocol::Frame(message));
  }
  void input(const std::string& id, std::string_view bytes);
  void close();

  // The next frame; nullopt-frame for an unreadable one; none at the
  // deadline or the end of the stream (see `ended`).
  std::optional<std::optional<keeper_protocol::Frame>> next(Clock::duration timeout = 5s);
  bool ended() const { return ended_; }

  // Reads until a control message of type T arrives (data frames are kept
  // in `output`), and answers it; fails the test at the deadline.
  template <class T>
  std::optional<T> expect(Clock::duration timeout = 5s);

  // Reads until the session's output holds `text`.
  bool wait_output(const std::string& id, std::string_view text, Clock::duration timeout = 5s);

  // Says what it took in (`Consumed`) of each data frame it reads, as a
  // host that counts does; set by `hello` for such a protocol.
  bool counts = false;
  std::map<std::string, std::string> output;  // data received, by session
  // When set, takes every data frame instead of `output`.
  std::function<void(const std::string& id, std::string_view bytes)> on_data;
  std::vector<keeper_protocol::Control> controls;  // every control message received

 private:
  bool handle(const std::optional<keeper_protocol::Frame>& frame);

  int fd_ = -1;
  bool ended_ = false;
  keeper_protocol::FrameReader reader_;
  std::string pending_;  // bytes read, not yet given to the reader
  std::size_t pending_begin_ = 0;
  std::size_t expected_ = 0;  // controls already looked at by `expect`
};

// An "app" or "replace" client that has been welcomed.
struct Welcomed {
  Client client;
  control::Welcome welcome;
};
std::optional<Welcomed> hello(keeper_protocol::Role role, std::uint32_t pid,
                              std::vector<std::string> relaunch = {},
                              std::string exe = "/nonexistent/quorvane",
                              std::uint32_t protocol = keeper_protocol::protocol_version);

// Connects as an application until the keeper admits it, for up to ten
// seconds (the previous application's departure may take a moment to be
// noticed).
std::optional<Welcomed> admitted_app(std::uint32_t pid);

// This test process's id, which the tests' clients give as their own.
inline const std::uint32_t self_pid = static_cast<std::uint32_t>(::getpid());

// A spawn of `argv` with a plain environment.
control::Spawn spawn_message(std::uint64_t req, std::string id, std::vector<std::string> argv,
                             std::uint16_t cols = 80, std::uint16_t rows = 24);

template <class T>
std::optional<T> Client::expect(Clock::duration timeout) {
  // Messages that arrived while the test waited for output count too: a
  // session's end often comes in the same read as its last bytes.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    while (expected_ < controls.size()) {
      if (auto* wanted = std::get_if<T>(&controls[expected_++])) return *wanted;
    }
    if (Clock::now() >= deadline || !next(deadline - Clock::now())) break;
  }
  while (expected_ < controls.size()) {
    if (auto* wanted = std::get_if<T>(&controls[expected_++])) return *wanted;
  }
  return std::nullopt;
}

}  // namespace keeper::testing
