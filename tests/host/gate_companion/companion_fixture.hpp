// A gate companion run against real gate processes (the project's stand-in
// gate, or small scripts that misbehave on purpose) with its time in the
// test's hands: the launch deadline reads a clock the test moves, and every
// pause of the supervisor is recorded and held until the test lets it end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/gate_companion/companion.hpp"
#include "support/temp_dir.hpp"

namespace gate_companion_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

inline const fs::path stand_in_gate =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/peers/stand_in_gate.py";

// The supervisor's pauses.
class Naps {
 public:
  void sleep(milliseconds period) {
    std::unique_lock lock(mutex_);
    taken_.push_back(period);
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || allowed_ > 0; });
    if (!stopped_) --allowed_;
  }
  // Lets `count` pauses end and waits (in real time, bounded) until the
  // supervisor has gone through that many passes and pauses again.
  bool pass(int count) {
    std::unique_lock lock(mutex_);
    const std::size_t until = taken_.size() + count;
    allowed_ += count;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return taken_.size() >= until; });
  }
  bool wait_for_first() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return !taken_.empty(); });
  }
  std::vector<long> seconds() {
    std::lock_guard lock(mutex_);
    std::vector<long> out;
    for (auto period : taken_) out.push_back(period.count() / 1000);
    return out;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<milliseconds> taken_;
  int allowed_ = 0;
  bool stopped_ = false;
};

// What the companion told the host.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
  int broadcasts = 0;
  int state_writes = 0;
  std::optional<fs::path> executable;
  std::optional<base::Result<fs::path>> state_dir;

  std::vector<std::string> reported() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a process of that id still exists (a child that ended was reaped
// by the companion, so it does not).
inline bool process_exists(int pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether a process has ended: gone, or a zombie its parent may reap now.
// A process's first thread shows as a zombie while its other threads still
// end, and until they have the parent cannot reap it.
inline bool ended(int pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_text(proc / "stat");
  const auto close = stat.rfind(')');
  if (stat.empty()) return true;
  if (close == std::string::npos || stat.substr(close + 2, 1) != "Z") return false;
  std::error_code error;
  const auto threads = std::distance(fs::directory_iterator(proc / "task", error), {});
  return !error && threads <= 1;
}

// Waits (bounded in minutes) until a process killed from outside has ended.
inline bool wait_until_ended(int pid) {
  for (int i = 0; i < 12'000; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

class CompanionTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"gate-companion"};
  fs::path state_ = dir_ / "gate";
  std::shared_ptr<Naps> naps_ = std::make_shared<Naps>();
  std::shared_ptr<std::atomic<long>> elapsed_ms_ = std::make_shared<std::atomic<long>>(0);
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<gate_companion::Companion> companion_;
  const std::string secret_ = "test-secret-0123456789-abcdefghijklmnopqrstu";

  void SetUp() override { seen_->executable = stand_in_gate; }
  void TearDown() override {
    if (companion_) companion_->stop();
    naps_->stop();
  }

  void make(std::uint16_t lan_port = 0) {
    gate_companion::CompanionCalls calls;
    calls.find_executable = [seen = seen_] {
      std::lock_guard lock(seen->mutex);
      return seen->executable;
    };
    calls.state_dir = [seen = seen_, state = state_]() -> base::Result<fs::path> {
      std::lock_guard lock(seen->mutex);
      return seen->state_dir ? *seen->state_dir : base::Result<fs::path>(state);
    };
    calls.write_state_files = [seen = seen_] {
      std::lock_guard lock(seen->mutex);
      ++seen->state_writes;
    };
    calls.broadcast = [seen = seen_] {
      std::lock_guard lock(seen->mutex);
      ++seen->broadcasts;
    };
    calls.report = [seen = seen_](std::string_view line) {
      std::lock_guard lock(seen->mutex);
      seen->lines.emplace_back(line);
    };
    calls.now = [base = std::chrono::steady_clock::now(), elapsed = elapsed_ms_] {
      return base + milliseconds(elapsed->load());
    };
    calls.sleep = [naps = naps_](milliseconds period) { naps->sleep(period); };
    calls.poll_pause = [](milliseconds) { std::this_thread::sleep_for(milliseconds(5)); };
    companion_ = std::make_shared<gate_companion::Companion>(secret_, lan_port, std::move(calls));
  }

  // What the stand-in gate last started wrote about itself.
  nlohmann::json launch_record() {
    return nlohmann::json::parse(read_text(state_ / "stand-in-launch.json"));
  }
  nlohmann::json status_file() { return nlohmann::json::parse(read_text(state_ / "status.json")); }

  // A gate program of the test's own: a shell script (its state directory
  // is "$3").
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  void use_executable(std::optional<fs::path> path) {
    std::lock_guard lock(seen_->mutex);
    seen_->executable = std::move(path);
  }
};

}  // namespace gate_companion_test
