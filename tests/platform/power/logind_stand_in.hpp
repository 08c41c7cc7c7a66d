// Test helpers for keep-awake: running a test binary again on a private bus
// that stands in for both the session and the system bus, and the logind
// stand-in (tests/peers/logind_stand_in.py) as a child process whose record
// of the locks it holds can be read.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace power_test {

inline constexpr const char* on_private_bus = "QUORVANE_TEST_ON_PRIVATE_BUS";

// In the outer run: runs this binary again with `filter` under
// dbus-run-session and answers its exit status; the inner run (the variable
// set) answers none and has its system bus pointed at the private bus.
inline std::optional<int> again_on_private_bus(const std::string& filter) {
  if (const char* inner = std::getenv(on_private_bus); inner != nullptr) {
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
    }
    return std::nullopt;
  }
  const std::string command = std::string("env ") + on_private_bus +
                              "=1 dbus-run-session -- /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter='" + filter + "' 1>&2";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks until the condition holds or a generous bound has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The stand-in on the bus at DBUS_SYSTEM_BUS_ADDRESS, ended with the object.
class LogindStandIn {
 public:
  explicit LogindStandIn(std::filesystem::path record) : record_(std::move(record)) {
    std::filesystem::remove(record_);
    const std::string script = QUORVANE_SOURCE_DIR "/tests/peers/logind_stand_in.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), record_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LogindStandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  // It owns its name once it has written its first record.
  bool ready() {
    return eventually([&] { return std::filesystem::exists(record_); });
  }
  // The locks held now, one line each, sorted.
  std::string held() { return read_all(record_); }

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
};

}  // namespace power_test
