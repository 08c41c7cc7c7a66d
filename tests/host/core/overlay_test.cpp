// The core keeps the project's stand-in overlay node running behind the
// stand-in gate: started with its arguments once the gate reports its overlay
// address, its status shown in the snapshot and the window, its endpoint id
// saved, restarted with the user's relays, and stopped at shutdown. The
// connectivity monitor's probe is the test's: its answers flip the window's
// overlay state.
#include "host/core/overlay/overlay.hpp"

#include <list>
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/connectivity/monitor.hpp"
#include "host/core/account/account.hpp"
#include "host/core/core_options.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/json_lines.hpp"
#include "support/scoped_env.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using models::OverlayStatus;
using nlohmann::json;

const fs::path stand_in_node =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/peers/stand_in_overlay_node.py";
const std::string kEndpoint(64, 'e');

bool exited(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

class OverlayTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    env_.emplace_back("QUORVANE_EMBEDDED_NODE_BIN", stand_in_gate.string());
    env_.emplace_back("QUORVANE_GATE_STATE_DIR", (dir_ / "gate").string());
    env_.emplace_back("QUORVANE_IROH_NODE_BIN", stand_in_node.string());
    env_.emplace_back("QUORVANE_OVERLAY_STATE_DIR", overlay_dir().string());
    env_.emplace_back("QUORVANE_DISABLE_OVERLAY", "0");
    configure_ = [this](core::CoreOptions& options, store::StoredState& state) {
      state.settings.port = 0;
      store::StoredDevice phone;
      phone.device.id = "phone";
      phone.device.name = "phone";
      state.devices.push_back(phone);
      options.connectivity_probe = [this]() -> base::Result<bool> { return online_.load(); };
      options.connectivity_period = std::chrono::milliseconds(20);
    };
  }
  void TearDown() override {
    CoreTest::TearDown();
    env_.clear();
  }

  fs::path overlay_dir() const { return dir_ / "overlay"; }
  // A core whose gate runs and reports its overlay address, and a window
  // that receives its state.
  std::shared_ptr<core::Core> gated_core() {
    auto core = make_core(false);
    link_->connected_flag = true;
    auto label = core->windows().ensure_project_window("work", false, std::nullopt,
                                                       core::ProjectOrigin::user);
    EXPECT_TRUE(label) << label.error();
    label_ = label ? *label : "";
    auto started = core->remote_access().start_gate(4000);
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(core->remote_access().gate_overlay_address());
    return core;
  }
  std::vector<json> launches() const {
    return test_support::complete_json_lines(overlay_dir() / "launches.jsonl");
  }
  // Waits until exactly `count` nodes have started.
  bool launched(std::size_t count) {
    return eventually([&] { return launches().size() == count; });
  }
  // Steps until the node numbered `count` runs and its status shows.
  bool running(core::Core& core, std::size_t count) {
    return eventually([&] {
      core.overlay().ensure_overlay_node();
      return launches().size() == count && core.overlay().overlay_status().status.has_value();
    });
  }
  std::size_t window_states() const {
    std::size_t n = 0;
    for (const auto& name : link_->events_of(label_)) n += name == "desktop-state";
    return n;
  }
  static store::StoredState state_of(core::Core& core) {
    return core::TestSeam::with_inner(core, [](core::Inner& inner) { return inner.store.state(); });
  }
  std::string state_file() const {
    std::ifstream in(dir_ / "state.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::list<test_support::ScopedEnv> env_;
  std::string label_;
  std::atomic<bool> online_{true};
};

TEST_F(OverlayTest, TheNodeRunsBehindTheGateItsStatusIsShownAndShutdownStopsIt) {
  auto core = gated_core();
  const auto before = window_states();
  core->overlay().start_overlay_supervisor();
  core->overlay().start_overlay_supervisor();
  ASSERT_TRUE(running(*core, 1));
  const json launch = launches()[0];
  EXPECT_EQ(launch["argv"], json::array({"--state-dir", overlay_dir().string(), "--serve-to",
                                         *core->remote_access().gate_overlay_address(), "--relays",
                                         R"({"mode":"public","urls":[]})", "--exit-with-parent"}));

  const auto snapshot = core->snapshot();
  ASSERT_TRUE(snapshot.overlay);
  EXPECT_EQ(snapshot.overlay->endpoint_id, kEndpoint);
  EXPECT_EQ(snapshot.overlay->home_relay, "https://relay.example.net");
  EXPECT_EQ(snapshot.overlay->relays.mode, "public");
  const auto window = core->state_for_window(label_).remote_access;
  EXPECT_EQ(window.status, OverlayStatus::online);
  EXPECT_EQ(window.endpoint_id, kEndpoint);
  EXPECT_GT(window_states(), before) << "the change was broadcast";
  // The id is kept for pairing, in memory and on disk.
  EXPECT_EQ(state_of(*core).network.endpoint_id, kEndpoint);
  EXPECT_NE(state_file().find(kEndpoint), std::string::npos);

  // The supervisor's own thread steps on the core's clock, once per pause.
  ASSERT_TRUE(clock_->wait_for_naps_of("overlay", 1));
  clock_->advance(core::overlay::supervise_period);
  ASSERT_TRUE(clock_->wait_for_naps_of("overlay", 2));
  EXPECT_EQ(launches().size(), 1u);

  core->shutdown();
  EXPECT_TRUE(exited(launch["pid"].get<int>()));
  core->overlay().ensure_overlay_node();
  EXPECT_EQ(launches().size(), 1u) << "no node after shutdown";
}

TEST_F(OverlayTest, AnIdTheNodeSpellsWronglyIsShownButNotSaved) {
  fs::create_directories(overlay_dir());
  const std::string upper = std::string(63, 'e') + "E";
  std::ofstream(overlay_dir() / "next-status.json")
      << json{{"endpointId", upper}, {"homeRelay", "https://relay.example.net"}}.dump();
  auto core = gated_core();
  ASSERT_TRUE(running(*core, 1));
  EXPECT_EQ(core->overlay().overlay_status().status->endpoint_id, upper);
  EXPECT_FALSE(state_of(*core).network.endpoint_id);
}

TEST_F(OverlayTest, CustomRelaysAreCheckedStoredAndRestartTheNode) {
  auto core = gated_core();
  ASSERT_TRUE(running(*core, 1));
  auto& overlay = core->overlay();

  // Nothing usable: the error, and nothing stored or restarted.
  const auto refused = overlay.set_custom_relays({"http://relay.example", " "}, "tok");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::overlay::relay_address_error);
  EXPECT_EQ(refused.error().size(), 74u);
  EXPECT_FALSE(state_of(*core).network.custom_relays);
  EXPECT_EQ(launches().size(), 1u);

  // Usable: stored, and the node starts again at once with them and the
  // token, without counting a death.
  ASSERT_TRUE(
      overlay.set_custom_relays({" https://r.example ", "ftp://x", "https://r.example"}, " tok "));
  const auto stored = state_of(*core).network.custom_relays;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->urls, std::vector<std::string>{"https://r.example"});
  EXPECT_EQ(stored->token, "tok");
  ASSERT_TRUE(launched(2));
  EXPECT_EQ(launches()[1]["argv"][5], R"({"mode":"custom","urls":["https://r.example"]})");
  EXPECT_EQ(launches()[1]["token"], "tok");
  EXPECT_EQ(overlay.supervisor().failures(), 0u);
  ASSERT_TRUE(running(*core, 2));
  EXPECT_EQ(core->snapshot().overlay->relays, *stored);
  EXPECT_EQ(core->state_for_window(label_).remote_access.custom_relays, stored);

  // Only blank addresses: back to the public relays, the token ignored.
  ASSERT_TRUE(overlay.set_custom_relays({"", "  "}, "tok"));
  EXPECT_FALSE(state_of(*core).network.custom_relays);
  ASSERT_TRUE(launched(3));
  EXPECT_TRUE(launches()[2]["token"].is_null());

  // Retrying starts a new node at once.
  overlay.retry_overlay();
  EXPECT_TRUE(launched(4));
}

TEST_F(OverlayTest, RemoteAccessTurnedOffOrNoGateIsShownAsUnavailable) {
  auto core = make_core(false);
  core->overlay().ensure_overlay_node();
  EXPECT_EQ(core->overlay().overlay_status().error, "The gate is not running.");
  auto window = core->state_for_window("any").remote_access;
  EXPECT_EQ(window.status, OverlayStatus::unavailable);
  EXPECT_EQ(window.error, "The gate is not running.");

  for (const char* value : {"true", "1"}) {
    test_support::ScopedEnv off("QUORVANE_DISABLE_OVERLAY", value);
    core->overlay().ensure_overlay_node();
    EXPECT_EQ(core->overlay().overlay_status().error,
              std::string(value) == "1" ? "Remote access is turned off for this run."
                                        : "The gate is not running.");
  }
  EXPECT_TRUE(launches().empty());
}

// The pairing dialog shows a firewall notice for a verdict that is not
// reachable; a host that has not refreshed the verdict yet must not give one.
TEST_F(OverlayTest, AFreshHostShowsItsFirewallAsNothingToManage) {
  auto core = make_core(false);
  const auto firewall = core->state_for_window("any").firewall;
  EXPECT_EQ(firewall.state, models::FirewallState::unsupported);
  EXPECT_TRUE(firewall.reachable);
  EXPECT_FALSE(firewall.prompt);
}

TEST_F(OverlayTest, TheConnectivityProbeFlipsTheOnlineFlagAndBringsTheNodeBack) {
  online_ = false;
  auto core = gated_core();
  const auto before = window_states();
  core->overlay().start_connectivity_monitor();
  // The first probe finds the network down: offline, one broadcast, no step.
  ASSERT_TRUE(eventually([&] { return !core->overlay().online(); }));
  ASSERT_TRUE(eventually([&] { return window_states() > before; }));
  EXPECT_EQ(core->state_for_window(label_).remote_access.status, OverlayStatus::offline);
  EXPECT_TRUE(launches().empty());
  // Back online: the flag, a broadcast and a step that starts the node.
  online_ = true;
  ASSERT_TRUE(eventually([&] { return core->overlay().online() && launches().size() == 1; }));
  EXPECT_NE(core->state_for_window(label_).remote_access.status, OverlayStatus::offline);
}

// A round of the account's devices ends with an overlay step whatever its
// outcome: a bound host whose node is not running yet starts it then, not at
// the supervisor's next turn (never started here). The account service
// cannot be reached.
TEST_F(OverlayTest, ARefreshRoundOfTheAccountRunsAnOverlayStep) {
  test_support::ScopedEnv account("QUORVANE_ACCOUNT_URL", "https://127.0.0.1:1");
  const auto configure = configure_;
  configure_ = [configure](core::CoreOptions& options, store::StoredState& state) {
    configure(options, state);
    state.network.host_secret = "secret";
  };
  auto core = gated_core();
  EXPECT_TRUE(launches().empty());
  EXPECT_TRUE(core->account().refresh_account().has_value());
  EXPECT_TRUE(launched(1));
}

}  // namespace
}  // namespace core_test
