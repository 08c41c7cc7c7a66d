// Real hosts over real shells: `quorvane --host` processes on an isolated
// runtime, data directory and home, and a real keeper whose sessions run a
// counter. The test seeds the sessions the way a host does, through the
// keeper protocol, and reads their output back the same way; in between,
// hosts adopt them, die and hand them on.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/hosted_meta.hpp"
#include "host/host/owner.hpp"
#include "host/host_main/host_process.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/control/client.hpp"
#include "shared/control/protocol.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/security/process.hpp"
#include "shared/store/clock.hpp"
#include "support/exe.hpp"
#include "support/host_copy_link.hpp"
#include "support/isolated_runtime.hpp"
#include "support/log_wait.hpp"
#include "support/scoped_env.hpp"

namespace host_test {

namespace fs = std::filesystem;

// The keeper starts its application again when it goes without a word. The
// seeding client's hello names this test binary; should the keeper ever
// start it, it leaves at once instead of running the tests.
inline constexpr const char* started_by_keeper = "QUORVANE_TEST_STARTED_BY_KEEPER";
inline const bool leave_when_started_by_keeper = [] {
  if (std::getenv(started_by_keeper) != nullptr) std::_Exit(0);
  return true;
}();

// Each session counts "c0", "c1", ... one line every 50 ms, for as long as
// it lives.
inline const char* const counter_script = "i=0; while :; do echo c$i; i=$((i+1)); sleep 0.05; done";

// How many counter lines `text` holds when it is exactly "c0\r\nc1\r\n...",
// up to a line that may still be on its way; none when a line is missing,
// doubled or out of order.
inline std::optional<int> counter_lines(std::string_view text) {
  for (int n = 0;; ++n) {
    const std::string line = "c" + std::to_string(n) + "\r\n";
    if (text.starts_with(line)) {
      text.remove_prefix(line.size());
      continue;
    }
    if (text.size() < line.size() && std::string_view(line).starts_with(text)) return n;
    return std::nullopt;
  }
}

inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Seeded {
  std::string id;
  std::uint32_t pid = 0;  // the shell's process
};

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(work());
  }

  void TearDown() override {
    // Whatever host serves now (one of the test's or one the keeper started
    // again) is stopped, which ends its keeper; the seeding keeper goes too.
    for (int round = 0; round < 3; ++round) {
      auto owner = host::find_host_owner();
      if (!owner) break;
      stop_host();
      wait_gone(owner->pid);
    }
    for (auto& client : clients_) close_quietly(client);
    if (keeper_pid_ != 0 && security::imp::process_alive(static_cast<std::int32_t>(keeper_pid_))) {
      ::kill(static_cast<pid_t>(keeper_pid_), SIGKILL);
      security::imp::wait_for_exit(static_cast<std::int32_t>(keeper_pid_),
                                   std::chrono::seconds(10));
    }
    hosts_.clear();
  }

  fs::path home() const { return runtime_.root() / "home"; }
  fs::path work() const { return runtime_.root() / "work"; }
  fs::path data_dir() const { return runtime_.root() / "data"; }
  fs::path headless_log() const {
    return home() / ".local" / "share" / "com.quorvane.desktop" / "logs" / "headless.log";
  }
  std::string log() const { return read_text(headless_log()); }
  // Every process of the runtime appends its lines here, the keeper too.
  std::string sync_log() const { return read_text(runtime_.sync_log()); }

  HostProcess& start_host(const std::vector<std::string>& words) {
    hosts_.push_back(std::make_unique<HostProcess>(words));
    return *hosts_.back();
  }

  static std::optional<std::uint32_t> serving_pid() {
    auto owner = host::find_host_owner();
    if (!owner) return std::nullopt;
    return owner->pid;
  }

  // One control operation on the serving host.
  static bool call(const std::string& op, const nlohmann::json& args) {
    auto connected = control::client::connect_control(std::chrono::seconds(5));
    if (!connected.ok()) return false;
    return (*connected).call(op, args, std::chrono::seconds(5)).ok();
  }
  static bool stop_host() { return call("stop", nlohmann::json::object()); }

  // Waits for a process of the test (reaped) or of someone else to end.
  bool wait_gone(std::uint32_t pid) {
    for (auto& host : hosts_) {
      if (static_cast<std::uint32_t>(host->pid()) == pid) return host->wait_exit().has_value();
    }
    return security::imp::wait_for_exit(static_cast<std::int32_t>(pid), std::chrono::seconds(60));
  }

  // Starts `count` counters in a keeper the way a host does, each with the
  // meta a host gives its sessions, then leaves them to the keeper as a
  // host that hands off does.
  void seed(int count) {
    auto linked = pty_client::PtyClient::connect_or_launch(false, [] {
      auto copies = host_files::host_copies_dir();
      if (!copies) return base::Result<pty_client::PtyClient::LaunchFrom>(base::fail("no home"));
      test_support::link_host_copy(test_support::quorvane_exe(), *copies);
      return base::Result<pty_client::PtyClient::LaunchFrom>(
          pty_client::PtyClient::LaunchFrom{test_support::quorvane_exe(), *copies});
    });
    ASSERT_TRUE(linked) << linked.error();
    auto client = *linked;
    clients_.push_back(client);
    keeper_pid_ = client->keeper_pid();
    std::vector<pty_client::HostedPty> ptys;
    for (int i = 0; i < count; ++i) {
      core::HostedMeta meta;
      meta.session.id = store::new_uuid_v4();
      meta.session.project_id = "work";
      meta.session.title = "counter " + std::to_string(i);
      meta.session.cwd = work().string();
      meta.session.shell_id = "sh";
      meta.session.status = "running";
      meta.session.created_at = store::rfc3339(std::chrono::system_clock::now());
      meta.project = models::Project{"work", "work", work().string(), true, std::nullopt, false};
      meta.tab_index = static_cast<std::uint32_t>(i);
      shells::Command command;
      command.argv = {"/bin/sh", "-c", counter_script};
      command.cwd = work().string();
      auto spawned =
          client->spawn(meta.session.id, command, pty_client::PtySize{24, 80, 0, 0}, meta.encode());
      ASSERT_TRUE(spawned) << spawned.error();
      ASSERT_TRUE(spawned->pid.has_value());
      seeded_.push_back({meta.session.id, *spawned->pid});
      ptys.push_back(std::move(*spawned));
    }
    // Handed off first: dropping the sessions' ends then closes nothing.
    client->mark_handed_off();
    ptys.clear();
    client->send(keeper_protocol::Control(keeper_protocol::control::HandoffReady{}));
    close_quietly(client);
    ASSERT_TRUE(test_support::wait_for_log_line(runtime_.sync_log(), "left (handoff)"));
  }

  // Whether every seeded session was adopted `times` times in all, counting
  // every host's "restored" line.
  bool adopted(std::size_t times) const {
    const std::string text = log();
    for (const auto& session : seeded_) {
      if (occurrences(text, "restored id=" + session.id + " project=") < times) return false;
    }
    return true;
  }
  bool eventually_adopted(std::size_t times) const {
    return eventually([&] { return adopted(times); });
  }

  // The processes of this test's runtime that run the executable, other
  // than the keeper: the hosts, serving or still starting.
  std::vector<std::uint32_t> runtime_hosts() const {
    std::vector<std::uint32_t> found;
    std::error_code error;
    const fs::path exe = fs::canonical(test_support::quorvane_exe(), error);
    const std::string root = runtime_.root().string();
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto pid = static_cast<std::uint32_t>(std::stoul(name));
      if (pid == keeper_pid_) continue;
      std::error_code unreadable;
      if (fs::read_symlink(entry.path() / "exe", unreadable) != exe) continue;
      if (read_text(entry.path() / "environ").find(root) == std::string::npos) continue;
      found.push_back(pid);
    }
    return found;
  }

  // Ends the serving host with SIGKILL and starts another with `words`;
  // the new host (or the one the keeper starts in its place) adopts every
  // session once more. A host slower to start than the keeper's grace meets
  // the one the keeper started: the test goes on once the loser has left,
  // so that it cannot take the keeper over later.
  void kill_and_replace(const std::vector<std::string>& words, std::size_t generation) {
    std::optional<std::uint32_t> killed;
    ASSERT_TRUE(eventually([&] { return (killed = serving_pid()).has_value(); }));
    ::kill(static_cast<pid_t>(*killed), SIGKILL);
    ASSERT_TRUE(wait_gone(*killed));
    start_host(words);
    ASSERT_TRUE(eventually_adopted(generation)) << log();
    std::optional<std::uint32_t> serving;
    ASSERT_TRUE(eventually([&] {
      serving = serving_pid();
      return serving && *serving != *killed;
    }));
    ASSERT_TRUE(eventually([&] { return runtime_hosts() == std::vector<std::uint32_t>{*serving}; }))
        << log();
  }

  // Has the serving host hand the sessions to the keeper (a "takeover" from
  // this login session), then reads every session's ring back as a new host
  // would: the same shells, each with every counter line from the first on,
  // once, and its live output going on from exactly where the ring ends.
  void check_rings_whole() {
    std::optional<std::uint32_t> serving;
    ASSERT_TRUE(eventually([&] { return (serving = serving_pid()).has_value(); }));
    auto asked = host::request_takeover(control::endpoint);
    ASSERT_TRUE(asked) << asked.error().text();
    ASSERT_TRUE(wait_gone(*serving));
    ASSERT_TRUE(test_support::wait_for_log_line(
        runtime_.sync_log(), "app pid=" + std::to_string(*serving) + " left (handoff)"));

    auto connected = pty_client::PtyClient::try_connect();
    auto* client = std::get_if<std::shared_ptr<pty_client::PtyClient>>(&connected);
    ASSERT_NE(client, nullptr) << std::get<keeper_pipe::ConnectError>(connected).text();
    clients_.push_back(*client);
    const auto infos = (*client)->link().sessions;
    ASSERT_EQ(infos.size(), seeded_.size());
    for (const auto& session : seeded_) {
      auto info = std::find_if(infos.begin(), infos.end(),
                               [&](const auto& info) { return info.id == session.id; });
      ASSERT_NE(info, infos.end()) << session.id;
      EXPECT_EQ(info->pid, session.pid) << "the shell survived every host";
      EXPECT_FALSE(info->exited);
      auto adopted = (*client)->adopt(*info);
      ASSERT_TRUE(adopted) << adopted.error();
      auto& [pty, replay] = *adopted;
      const auto kept = counter_lines(replay.bytes);
      ASSERT_TRUE(kept) << replay.bytes;
      EXPECT_GT(*kept, 0);
      // The live output continues the ring without a gap or a repeat.
      auto reader = pty.master.try_clone_reader();
      ASSERT_TRUE(reader) << reader.error();
      std::string text = replay.bytes;
      char buffer[4096];
      ASSERT_TRUE(eventually([&] {
        const std::size_t got = reader->read(buffer, sizeof buffer);
        text.append(buffer, got);
        const auto lines = counter_lines(text);
        return got == 0 || !lines || *lines >= *kept + 2;
      }));
      EXPECT_GE(counter_lines(text).value_or(0), *kept + 2) << text;
    }
    (*client)->mark_handed_off();
  }

  // Ends a client's link the way a handing-off host does, and waits for it.
  static void close_quietly(const std::shared_ptr<pty_client::PtyClient>& client) {
    client->mark_handed_off();
    client->disconnect();
    eventually([&] { return !client->alive(); });
  }

  test_support::IsolatedRuntime runtime_;
  test_support::ScopedEnv home_env_{"HOME", home().string()};
  test_support::ScopedEnv data_home_env_{"XDG_DATA_HOME", (home() / ".local/share").string()};
  test_support::ScopedEnv config_home_env_{"XDG_CONFIG_HOME", (home() / ".config").string()};
  test_support::ScopedEnv data_dir_env_{"QUORVANE_DATA_DIR", data_dir().string()};
  test_support::ScopedEnv guard_env_{started_by_keeper, "1"};
  std::vector<std::unique_ptr<HostProcess>> hosts_;
  std::vector<std::shared_ptr<pty_client::PtyClient>> clients_;
  std::vector<Seeded> seeded_;
  std::uint32_t keeper_pid_ = 0;
};

}  // namespace host_test
