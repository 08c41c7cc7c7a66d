// Test helpers for the background host and the login item: a private
// temporary folder, a recording stand-in for the user's service manager that
// keeps a unit's state the way systemd would, and a stand-in host executable
// whose start can be observed.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/user_services/user_services.hpp"
#include "shared/service/service.hpp"
#include "support/temp_dir.hpp"

namespace service_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text,
                       fs::perms perms = fs::perms{}) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (perms != fs::perms{}) fs::permissions(path, perms);
}

inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Waits for a file that another process writes, for at most a generous
// bound; the answer is whether it appeared (no assertion on how fast).
inline bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A stand-in for `systemctl --user` that records every call and answers as
// systemd would for one unit whose file is `unit_file`.
class FakeManager final : public platform::user_services::Manager {
 public:
  explicit FakeManager(fs::path unit_file) : unit_file_(std::move(unit_file)) {}

  bool reachable = true;      // false: every call fails as with no user manager
  bool refuse_start = false;  // `enable --now` enables but the start fails
  bool stubborn = false;      // `disable --now` changes nothing
  int restart_status = 0;     // exit status of `restart`
  std::string load_state = "not-found";
  std::string active_state = "inactive";
  std::string unit_file_state;
  std::vector<std::string> calls;  // each call's arguments joined by spaces

  void set_status(std::string load, std::string active, std::string file_state) {
    load_state = std::move(load);
    active_state = std::move(active);
    unit_file_state = std::move(file_state);
  }

  std::size_t count(const std::string& call) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }

  base::Result<platform::user_services::Finished> systemctl(
      const std::vector<std::string>& args) override {
    std::string joined;
    for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
    calls.push_back(joined);
    platform::user_services::Finished answer;
    if (!reachable) {
      answer.exit_status = 1;
      answer.err = "Failed to connect to bus: No medium found\n";
      return answer;
    }
    const std::string verb = args.empty() ? "" : args[0];
    if (verb == "show") {
      answer.out = "LoadState=" + load_state + "\nActiveState=" + active_state +
                   "\nUnitFileState=" + unit_file_state + "\n";
    } else if (verb == "daemon-reload") {
      const bool present = fs::exists(unit_file_);
      load_state = present ? "loaded" : "not-found";
      if (!present) unit_file_state.clear();
      if (present && unit_file_state.empty()) unit_file_state = "disabled";
    } else if (joined.rfind("enable --now", 0) == 0) {
      if (load_state != "loaded") {
        answer.exit_status = 1;
      } else {
        unit_file_state = "enabled";
        active_state = refuse_start ? "failed" : "active";
        answer.exit_status = refuse_start ? 1 : 0;
      }
    } else if (joined.rfind("disable --now", 0) == 0) {
      if (!stubborn) {
        unit_file_state = load_state == "loaded" ? "disabled" : "";
        active_state = "inactive";
      }
    } else if (verb == "disable") {
      if (load_state == "loaded") unit_file_state = "disabled";
    } else if (verb == "restart") {
      answer.exit_status = restart_status;
      if (restart_status == 0) active_state = "active";
    }
    return answer;
  }

 private:
  fs::path unit_file_;
};

// A context whose every place lies under `root`, with `exe` as both the
// installed and the running executable and pauses that return at once.
inline service::Context context_under(const fs::path& root, const fs::path& exe,
                                      platform::user_services::Manager& manager) {
  service::Context context;
  context.manager = &manager;
  context.host_exe = exe;
  context.running_exe = exe;
  context.unit_dir = root / "config" / "systemd" / "user";
  context.support_dir = root / "data" / "com.quorvane.desktop";
  context.pause = [](std::chrono::milliseconds) {};
  return context;
}

// Writes an executable script at `exe` that records, in "started" beside it,
// its arguments, process id, session id, working folder, where its standard
// streams lead and every other descriptor it holds.
inline void write_recording_host(const fs::path& exe) {
  write_file(exe,
             "#!/bin/sh\n"
             "fds=''\n"
             "for fd in /proc/$$/fd/*; do fds=\"$fds\nfd $(basename $fd)=$(readlink $fd)\"; done\n"
             "out=\"$(dirname \"$0\")/started\"\n"
             "printf 'args=%s\\npid=%s\\nsid=%s\\ncwd=%s%b\\n' \"$*\" $$ \\\n"
             "  \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$(pwd)\" \"$fds\" > \"$out.tmp\"\n"
             "mv \"$out.tmp\" \"$out\"\n",
             fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace service_test
