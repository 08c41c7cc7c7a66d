// The supervisor against real node processes (the project's stand-in node,
// or a file that cannot run) with the time in the test's hands: the pauses
// after deaths are read on a clock the test moves, and a death is a real
// SIGKILL of the running node.
#include "host/overlay_node/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/json_lines.hpp"
#include "support/temp_dir.hpp"

namespace overlay_node_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path stand_in_node =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/peers/stand_in_overlay_node.py";

bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the process has ended (a zombie not yet reaped counts), or is gone.
bool ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class SupervisorTest : public ::testing::Test {
 protected:
  overlay_node::Calls calls() {
    return overlay_node::Calls{
        .disabled = [this] { return disabled_; },
        .find_executable = [this]() -> std::optional<fs::path> { return executable_; },
        .overlay_address = [this] { return address_; },
        .state_dir = [this]() -> base::Result<fs::path> { return state_; },
        .now = [this] { return now_; },
        .environment =
            [] {
              return std::vector<std::string>{"PATH=/usr/bin:/bin",
                                              "QUORVANE_RELAY_TOKEN=inherited"};
            },
    };
  }
  std::vector<json> launches() const {
    return test_support::complete_json_lines(state_ / "launches.jsonl");
  }
  // Waits until `count` nodes started and the last one wrote its status.
  bool started(std::size_t count) {
    return eventually(
        [&] { return launches().size() >= count && fs::exists(state_ / "status.json"); });
  }
  // Waits until exactly `count` nodes have started.
  bool launched(std::size_t count) {
    return eventually([&] { return launches().size() == count; });
  }
  pid_t last_pid() const { return launches().back()["pid"].get<pid_t>(); }
  // Kills the running node and waits until it has died.
  void crash() {
    const pid_t pid = last_pid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return ended(pid); }));
  }

  test_support::TempDir dir_;
  fs::path state_ = dir_ / "state";
  bool disabled_ = false;
  std::optional<fs::path> executable_ = stand_in_node;
  std::optional<std::string> address_ = "127.0.0.1:4";
  overlay_node::Instant now_ = std::chrono::steady_clock::now();
  overlay_node::Supervisor supervisor_{calls()};
  const models::OverlayRelays public_ = models::OverlayRelays::public_relays();
};

TEST_F(SupervisorTest, ANodeStartsWithItsArgumentsAndItsStatusIsRead) {
  auto first = supervisor_.step(public_);
  EXPECT_EQ(first.before, overlay_node::View{});
  EXPECT_EQ(first.after.launched, public_);
  EXPECT_FALSE(first.after.status) << "cleared at every start";
  ASSERT_TRUE(started(1));
  const json launch = launches()[0];
  EXPECT_EQ(launch["argv"],
            json::array({"--state-dir", state_.string(), "--serve-to", "127.0.0.1:4", "--relays",
                         R"({"mode":"public","urls":[]})", "--exit-with-parent"}));
  EXPECT_TRUE(launch["token"].is_null()) << "the inherited token is not passed on";

  auto second = supervisor_.step(public_);
  ASSERT_TRUE(second.after.status);
  EXPECT_EQ(second.after.status->endpoint_id, std::string(64, 'e'));
  EXPECT_EQ(second.after.status->home_relay, "https://relay.example.net");
  EXPECT_EQ(launches().size(), 1u) << "a running node is kept";

  // New relays: the node starts again at once, with its token, and no
  // death is counted.
  const auto custom = *models::OverlayRelays::custom({"https://r.example"}, std::string("tok"));
  fs::remove(state_ / "status.json");
  supervisor_.step(custom);
  ASSERT_TRUE(started(2));
  EXPECT_EQ(launches()[1]["argv"][5], R"({"mode":"custom","urls":["https://r.example"]})");
  EXPECT_EQ(launches()[1]["token"], "tok");
  EXPECT_TRUE(ended(launches()[0]["pid"].get<pid_t>()));
  EXPECT_EQ(supervisor_.failures(), 0u);

  // Let go: the node is killed and the status forgotten, the relays kept.
  supervisor_.close();
  EXPECT_TRUE(ended(last_pid()));
  EXPECT_EQ(supervisor_.view(), (overlay_node::View{custom, std::nullopt, std::nullopt}));
  supervisor_.step(custom);
  EXPECT_EQ(launches().size(), 2u) << "nothing starts once closed";
}

TEST_F(SupervisorTest, ANodeThatKeepsDyingWaitsLongerEachTimeUntilAHomeRelayResetsIt) {
  // A node that never reaches a relay.
  fs::create_directories(state_);
  std::ofstream(state_ / "next-status.json") << R"({"endpointId":"x"})";
  supervisor_.step(public_);
  ASSERT_TRUE(started(1));
  const long expected[] = {4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    crash();
    supervisor_.step(public_);
    EXPECT_EQ(supervisor_.failures(), i + 1);
    ASSERT_EQ(supervisor_.next_start(), now_ + std::chrono::seconds(expected[i]));
    // Not a second early.
    now_ += std::chrono::seconds(expected[i]) - 1s;
    supervisor_.step(public_);
    EXPECT_EQ(launches().size(), i + 1);
    now_ += 1s;
    supervisor_.step(public_);
    ASSERT_TRUE(launched(i + 2));
  }
  // Reaching a relay forgets the deaths: the next one waits 4 s again.
  fs::remove(state_ / "next-status.json");
  crash();
  supervisor_.step(public_);
  now_ += 60s;
  supervisor_.step(public_);
  ASSERT_TRUE(eventually([&] {
    supervisor_.step(public_);
    return supervisor_.failures() == 0;
  }));
  EXPECT_FALSE(supervisor_.next_start());
  crash();
  supervisor_.step(public_);
  EXPECT_EQ(supervisor_.next_start(), now_ + 4s);
  // Retrying forgets them too, and starts at once.
  supervisor_.retry();
  EXPECT_EQ(supervisor_.failures(), 0u);
  const auto before = launches().size();
  supervisor_.step(public_);
  EXPECT_TRUE(launched(before + 1));
}

TEST_F(SupervisorTest, AMissingPreconditionStopsTheNodeAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> break_it;
    std::string_view error;
  };
  const Case cases[] = {
      {"turned off", [&] { disabled_ = true; }, overlay_node::disabled_problem},
      {"no executable", [&] { executable_.reset(); }, overlay_node::missing_problem},
      {"a folder", [&] { executable_ = dir_.path(); }, overlay_node::missing_problem},
      {"no gate", [&] { address_.reset(); }, overlay_node::no_gate_problem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disabled_ = false;
    executable_ = stand_in_node;
    address_ = "127.0.0.1:4";
    const auto count = launches().size();
    supervisor_.step(public_);
    ASSERT_TRUE(launched(count + 1));
    const pid_t pid = last_pid();
    c.break_it();
    auto step = supervisor_.step(public_);
    EXPECT_EQ(step.after.error, std::string(c.error));
    EXPECT_FALSE(step.after.status);
    EXPECT_TRUE(ended(pid)) << "stopped";
    EXPECT_EQ(supervisor_.failures(), 0u) << "a stop is not a death";
  }
  // Once the gate is back the node starts at the next step, error cleared.
  disabled_ = false;
  executable_ = stand_in_node;
  address_ = "127.0.0.1:4";
  auto back = supervisor_.step(public_);
  EXPECT_FALSE(back.after.error);
}

TEST_F(SupervisorTest, AFailedStartIsTheErrorWithItsCause) {
  // Not executable.
  const fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "not a program\n";
  executable_ = plain;
  auto step = supervisor_.step(public_);
  EXPECT_EQ(step.after.error,
            "could not start the overlay node " + plain.string() + ": Permission denied");
  EXPECT_FALSE(step.after.launched);
  // A state directory that cannot be made.
  executable_ = stand_in_node;
  std::ofstream(dir_ / "file") << "";
  state_ = dir_ / "file" / "state";
  step = supervisor_.step(public_);
  ASSERT_TRUE(step.after.error);
  EXPECT_TRUE(step.after.error->starts_with("could not create " + state_.string() + ": "))
      << *step.after.error;
}

}  // namespace
}  // namespace overlay_node_test
