// A terminal keeper for benchmarks: run in a child process of the benchmark
// on a private runtime directory, with this process as its application,
// spoken to over its socket frame by frame.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "keeper/keeper.hpp"
#include "platform/posix/fd.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace keeper_bench {

namespace protocol = keeper_protocol;
namespace control = protocol::control;

inline std::vector<std::pair<std::string, std::string>> plain_env() {
  return {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
}

// Owns one keeper process and the single socket to it. The constructor returns only once the
// connection is made and the greeting answered; after that, requests go out through send() and
// spawn(), and whatever comes back is read in order by next(), which blocks.
class Keeper {
 public:
  Keeper() {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    char pattern[] = "/tmp/keeper-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* sub : {"run", "tmp", "home"}) {
      std::filesystem::create_directory(root_ / sub);
      std::filesystem::permissions(root_ / sub, std::filesystem::perms::owner_all);
    }
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // The variables are set before the fork so that the child inherits the private directories.
    // The child leaves by _exit, which skips the exit handlers and stream buffers copied from the
    // benchmark.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      keeper::run_terminal_keeper();
      ::_exit(0);
    }
    auto deadline = Clock::now() + 10s;
    // The child may not be listening yet, so connecting is tried again every 10 ms for up to 10 s.
    for (;;) {
      auto outcome = ipc::unix::connect(keeper::endpoint, deadline);
      if (auto* fd = std::get_if<platform::posix::UniqueFd>(&outcome)) {
        fd_ = std::move(*fd);
        break;
      }
      if (Clock::now() > deadline) throw std::runtime_error("the keeper did not listen");
      std::this_thread::sleep_for(10ms);
    }
    send(control::Hello{
        5, protocol::Role::app, static_cast<std::uint32_t>(::getpid()), "bench", {}});
    next();  // welcome
  }
  // The child is killed and reaped first, so it can no longer write into the folder being removed.
  ~Keeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void send(const protocol::Control& message) {
    protocol::write_all(fd_.get(), protocol::encode_control(message));
  }

  // The next frame (none for an unreadable one).
  std::optional<protocol::Frame> next() {
    // One read may hold several frames or only part of one. If 100 bytes arrive and a frame ends
    // at 60, begin_ stays at 60 and the next call starts with the 40 left, without reading.
    for (;;) {
      if (begin_ < end_) {
        begin_ += reader_.put(std::string_view(buffer_.data() + begin_, end_ - begin_));
        if (reader_.done()) return reader_.take();
        continue;
      }
      ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n <= 0) throw std::runtime_error("the keeper closed the connection");
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
  }

  // Returns without waiting for an answer, which the caller takes from next().
  void spawn(const std::string& id, std::vector<std::string> argv) {
    control::Spawn spawn{++req_, id, std::move(argv), std::nullopt, plain_env(), 120, 40, "{}"};
    send(spawn);
  }

  // Resident memory of the child, not of this process; -1 when its status has no VmRSS entry.
  long resident_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (in >> key) {
      if (key == "VmRSS:") {
        long kib = 0;
        in >> kib;
        return kib;
      }
    }
    return -1;
  }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  platform::posix::UniqueFd fd_;
  protocol::FrameReader reader_;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t req_ = 0;
};

}  // namespace keeper_bench
