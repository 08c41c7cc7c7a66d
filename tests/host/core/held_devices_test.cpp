// Held devices and the port switch against a live Core on the manual clock:
// a device whose last connection leaves with bridging and keep-alive on is
// held with its bridges up, until they have been idle for its time (edges to
// the millisecond, with the gate's activity report); a device signing in
// resumes its held bridges or starts with its bridging off; a notice's
// "switch ports off" turns bridges off, through the core and through the
// file server's route.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/host/client_host.hpp"
#include "host/port_bridges/bridge_key.hpp"
#include "remote_device.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/scoped_env.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

constexpr std::int64_t minute_ms = 60'000;
constexpr std::int64_t hour_ms = 60 * minute_ms;

models::PortBridge bridge(const std::string& id, std::uint16_t port, bool enabled = true) {
  return {id, port, models::PortBridgeServer::host, std::nullopt, enabled};
}

// Bridging with two bridges on.
models::DevicePortBridging bridging_on(std::uint32_t minutes, bool keep_alive = true) {
  return {true, {bridge("b1", 3000), bridge("b2", 3001)}, minutes, keep_alive};
}

class HeldDevicesTest : public CoreTest {
 protected:
  // A Core with the paired device "phone" (key 1) and the given stored
  // bridging, whose gate runs.
  std::shared_ptr<core::Core> core_with(models::DevicePortBridging stored = {}) {
    configure_ = [stored](core::CoreOptions& options, store::StoredState& state) {
      options.gate_running = [] { return true; };
      store::StoredDevice phone;
      phone.device.id = "phone";
      phone.device.name = "Phone";
      phone.device.key_fingerprint = identity_of(1, false).key;
      phone.device.port_bridging = stored;
      phone.public_key = device_key_line(1);
      state.devices.push_back(phone);
    };
    return make_core(false);
  }

  // A connection of "phone" that signed in by its key.
  std::unique_ptr<RemoteConnection> signed_in(core::Core& core, const std::string& id) {
    auto connection = std::make_unique<RemoteConnection>(core, id, identity_of(1, false));
    connection->say(json{{"type", "auth"}, {"requestId", "a-" + id}});
    EXPECT_EQ(connection->only_new().value("type", ""), "auth.accepted");
    return connection;
  }

  static models::DevicePortBridging stored(core::Core& core) {
    return core::TestSeam::with_inner(core, [](core::Inner& inner) {
      return inner.store.state().devices.at(0).device.port_bridging;
    });
  }
  static std::map<std::string, core::bridges::HeldDevice> held(core::Core& core) {
    return *core.bridges().bridge_book().held.lock();
  }
  // The published state of each of the phone's bridges, in order.
  static std::vector<models::PortBridgeState> states(core::Core& core) {
    std::vector<models::PortBridgeState> out;
    auto snapshot = core.snapshot();
    for (const auto& status : snapshot.port_bridge_statuses["phone"]) {
      out.push_back(status.state);
    }
    return out;
  }

  // The gate's report: (bridge key, last activity, open connections).
  void report(const std::vector<std::tuple<std::string, std::int64_t, int>>& entries) {
    json bridges = json::array();
    for (const auto& [key, last, open] : entries) {
      bridges.push_back({{"id", key}, {"lastActivityMs", last}, {"openConnections", open}});
    }
    fs::create_directories(gate_dir());
    std::ofstream(gate_dir() / "bridges-status.json") << json{{"bridges", bridges}}.dump();
  }

  fs::path gate_dir() const { return dir_ / "gate"; }
  test_support::ScopedEnv gate_env_{"QUORVANE_GATE_STATE_DIR", (dir_ / "gate").string()};
};

TEST_F(HeldDevicesTest, OnlyALastConnectionLeavingWithKeepAliveHoldsTheDevice) {
  using enum models::PortBridgeState;
  auto core = core_with();
  struct Case {
    bool enabled, keep_alive, held;
  };
  for (const Case c :
       {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    auto phone = signed_in(*core, "c1");
    auto bridging = bridging_on(10, c.keep_alive);
    for (auto& b : bridging.bridges) b.enabled = c.enabled;
    ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging));
    const std::int64_t left_at = clock_->unix_ms();
    phone->leave();
    auto now_held = held(*core);
    ASSERT_EQ(now_held.count("phone"), c.held ? 1u : 0u) << c.enabled << c.keep_alive;
    if (c.held) {
      EXPECT_EQ(now_held["phone"].held_at, static_cast<std::uint64_t>(left_at));
      // Held bridges are planned as if the device were there.
      EXPECT_EQ(states(*core), (std::vector{active, active}));
    } else if (c.enabled) {
      EXPECT_EQ(states(*core), (std::vector{offline, offline}));
    }
    clock_->advance(minutes(1));
  }

  // A connection that leaves while another of the device stays holds
  // nothing, and the bridges stay up.
  auto first = signed_in(*core, "c1");
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(10)));
  auto second = signed_in(*core, "c2");
  first->leave();
  EXPECT_TRUE(held(*core).empty());
  EXPECT_EQ(states(*core), (std::vector{active, active}));
  // Its own leaving then holds it, ranked by the connection that left last.
  second->leave();
  ASSERT_EQ(held(*core).count("phone"), 1u);
}

// Each hold ends at its edge, to the millisecond: one millisecond before, a
// pass keeps the device held with its bridging on; at the edge the pass
// releases it and stores every bridge off, bridging and keep-alive off, and
// the auto-disable time kept.
TEST_F(HeldDevicesTest, AHoldEndsWhenItsBridgesHaveBeenIdleForTheDevicesTime) {
  struct Case {
    const char* name;
    std::uint32_t minutes;
    // Activity on the phone's bridges (and another device's), relative to
    // the moment of holding; none when absent.
    std::optional<std::int64_t> phone_activity, other_activity;
    std::int64_t edge;  // relative to the moment of holding
  };
  const Case cases[] = {
      {"ten minutes, no activity", 10, std::nullopt, std::nullopt, 10 * minute_ms},
      {"ten minutes, activity after holding", 10, 3 * minute_ms, std::nullopt, 13 * minute_ms},
      {"another device's activity does not count", 5, std::nullopt, 4 * minute_ms, 5 * minute_ms},
      {"no time set, no activity", 0, std::nullopt, std::nullopt, 12 * hour_ms},
      {"no time set, activity after holding", 0, hour_ms, std::nullopt, 13 * hour_ms},
      {"no time set, activity before holding", 0, -hour_ms, std::nullopt, 12 * hour_ms},
      // With a time set, traffic counts from when it was seen, also from
      // before the device was held: the hold ends on the first pass.
      {"ten minutes, activity long before holding", 10, -20 * minute_ms, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = core_with();
    auto phone = signed_in(*core, "c1");
    ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(c.minutes)));
    const std::int64_t at = clock_->unix_ms();
    std::vector<std::tuple<std::string, std::int64_t, int>> activity;
    if (c.phone_activity) {
      activity.emplace_back(port_bridges::bridge_key("phone", "b2"), at + *c.phone_activity, 0);
      activity.emplace_back(port_bridges::bridge_key("phone", "b1"), at - 2 * hour_ms, 0);
    }
    if (c.other_activity) {
      activity.emplace_back(port_bridges::bridge_key("tablet", "b1"), at + *c.other_activity, 0);
    }
    report(activity);
    phone->leave();
    if (c.edge > 0) {
      clock_->advance(milliseconds(c.edge - 1));
      core->bridges().reconcile_port_bridges();
      ASSERT_EQ(held(*core).count("phone"), 1u);
      EXPECT_EQ(stored(*core), bridging_on(c.minutes));
      clock_->advance(milliseconds(1));
      core->bridges().reconcile_port_bridges();
    }
    EXPECT_TRUE(held(*core).empty());
    const models::DevicePortBridging off{
        false, {bridge("b1", 3000, false), bridge("b2", 3001, false)}, c.minutes, false};
    EXPECT_EQ(stored(*core), off);
    EXPECT_TRUE(core->snapshot().port_bridge_statuses["phone"].empty());
  }
}

// A hold judged expired ends only as it still stands: a pass that copied
// the held devices before a sign-in released the device (or before it left
// again and was held anew) must not switch off a device that is back. The
// pass is stopped right after its copy by a gate report that is a pipe no
// one has written yet.
TEST_F(HeldDevicesTest, AnExpiryActsOnlyOnTheHoldAsItStandsByThen) {
  struct Case {
    const char* name;
    std::function<void(core::Core&)> meanwhile;
  };
  const Case cases[] = {
      {"signed in again", [](core::Core& core) { core.bridges().release_held_device("phone"); }},
      {"held again",
       [&](core::Core& core) {
         (*core.bridges().bridge_book().held.lock())["phone"].held_at =
             static_cast<std::uint64_t>(clock_->unix_ms());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = core_with();
    auto phone = signed_in(*core, "c1");
    ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(5)));
    report({});
    phone->leave();
    clock_->advance(minutes(5));
    const fs::path fifo = gate_dir() / "bridges-status.json";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pass = std::async(std::launch::async, [&] { core->bridges().check_held_devices(); });
    // The pass has copied the held devices once it opened the report.
    int writer = -1;
    ASSERT_TRUE(eventually([&] {
      writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      return writer >= 0;
    }));
    c.meanwhile(*core);
    ASSERT_EQ(::write(writer, "{}", 2), 2);
    ::close(writer);
    pass.get();
    fs::remove(fifo);
    EXPECT_EQ(stored(*core), bridging_on(5));
  }
}

TEST_F(HeldDevicesTest, AnOpenConnectionKeepsTheDeviceHeldHoweverLongItIsIdle) {
  auto core = core_with();
  auto phone = signed_in(*core, "c1");
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(5)));
  const std::int64_t at = clock_->unix_ms();
  report({{port_bridges::bridge_key("phone", "b1"), at, 1},
          {port_bridges::bridge_key("phone", "b2"), at, 0}});
  phone->leave();
  clock_->advance(hours(100));
  core->bridges().reconcile_port_bridges();
  ASSERT_EQ(held(*core).count("phone"), 1u);
  // The connection closes: five idle minutes from its last traffic.
  const std::int64_t closed = clock_->unix_ms();
  report({{port_bridges::bridge_key("phone", "b1"), closed, 0}});
  clock_->advance(minutes(5) - milliseconds(1));
  core->bridges().reconcile_port_bridges();
  EXPECT_EQ(held(*core).count("phone"), 1u);
  clock_->advance(milliseconds(1));
  core->bridges().reconcile_port_bridges();
  EXPECT_TRUE(held(*core).empty());
  EXPECT_FALSE(stored(*core).enabled);
}

TEST_F(HeldDevicesTest, SigningInResumesAHoldOrStartsWithBridgingOff) {
  using enum models::PortBridgeState;
  // Bridging stored on by an earlier run of the host: the device was away.
  auto core = core_with(bridging_on(30));
  auto phone = signed_in(*core, "c1");
  const models::DevicePortBridging off{
      false, {bridge("b1", 3000, false), bridge("b2", 3001, false)}, 30, true};
  EXPECT_EQ(stored(*core), off);

  // Turned on while present, held when it leaves, resumed when it is back.
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(30)));
  phone->leave();
  ASSERT_EQ(held(*core).count("phone"), 1u);
  phone = signed_in(*core, "c2");
  EXPECT_TRUE(held(*core).empty());
  EXPECT_EQ(stored(*core), bridging_on(30));
  EXPECT_EQ(states(*core), (std::vector{active, active}));

  // A second connection of the present device leaves its bridging alone.
  auto second = signed_in(*core, "c3");
  EXPECT_EQ(stored(*core), bridging_on(30));
  EXPECT_EQ(states(*core), (std::vector{active, active}));
}

TEST_F(HeldDevicesTest, AHeldDeviceThatIsUnpairedIsReleased) {
  auto core = core_with();
  auto phone = signed_in(*core, "c1");
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(10)));
  phone->leave();
  ASSERT_EQ(held(*core).count("phone"), 1u);
  ASSERT_TRUE(core->pairing().revoke_device("phone"));
  EXPECT_TRUE(held(*core).empty());
  EXPECT_TRUE(core->snapshot().port_bridge_statuses.empty());
}

// A store that cannot save: the switch is reported on standard error and
// the hold ends all the same.
TEST_F(HeldDevicesTest, AFailedSaveWhileSwitchingOffIsReportedAndTheHoldStillEnds) {
  auto core = core_with();
  auto phone = signed_in(*core, "c1");
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(5)));
  phone->leave();
  ASSERT_EQ(held(*core).count("phone"), 1u);
  // The save's temporary file cannot be made.
  fs::create_directories(dir_ / "state.json.tmp");
  clock_->advance(minutes(5));
  testing::internal::CaptureStderr();
  core->bridges().reconcile_port_bridges();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not switch held ports off for phone: "), std::string::npos) << said;
  EXPECT_TRUE(held(*core).empty());

  // A device that was away and comes back with bridging on.
  fs::remove(dir_ / "state.json.tmp");
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(5, false)));
  fs::create_directories(dir_ / "state.json.tmp");
  testing::internal::CaptureStderr();
  phone = signed_in(*core, "c2");
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not switch ports off for phone: "), std::string::npos) << said;
}

TEST_F(HeldDevicesTest, SwitchingPortsOffFromANoticeTurnsOnlyThoseOff) {
  using enum models::PortBridgeState;
  auto core = core_with();
  auto phone = signed_in(*core, "c1");
  ASSERT_TRUE(core->bridges().set_device_port_bridging("phone", bridging_on(10)));
  phone->leave();
  ASSERT_EQ(held(*core).count("phone"), 1u);

  // Ids that name no bridge that is on, and an unknown device: nothing is
  // stored and the hold stays.
  core->bridges().disable_ports("phone", {"b9", ""});
  core->bridges().disable_ports("tablet", {"b1"});
  EXPECT_EQ(stored(*core), bridging_on(10));
  EXPECT_EQ(held(*core).count("phone"), 1u);

  // One of two: the other stays up, held.
  core->bridges().disable_ports("phone", {"b1"});
  models::DevicePortBridging one_left = bridging_on(10);
  one_left.bridges[0].enabled = false;
  EXPECT_EQ(stored(*core), one_left);
  EXPECT_EQ(held(*core).count("phone"), 1u);
  EXPECT_EQ(states(*core), (std::vector{active}));
  core->bridges().disable_ports("phone", {"b1"});
  EXPECT_EQ(stored(*core), one_left);

  // The last one: bridging and keep-alive go off, and so does the hold.
  core->bridges().disable_ports("phone", {"b2", "b1"});
  const models::DevicePortBridging off{
      false, {bridge("b1", 3000, false), bridge("b2", 3001, false)}, 10, false};
  EXPECT_EQ(stored(*core), off);
  EXPECT_TRUE(held(*core).empty());
  EXPECT_TRUE(core->snapshot().port_bridge_statuses["phone"].empty());
}

// The file server's route reaches the core: the device the gate vouched for
// switches its bridge off.
TEST_F(HeldDevicesTest, TheFileServersPortsRouteSwitchesTheDevicesBridgesOff) {
  auto core = core_with(bridging_on(10));
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  platform::posix::UniqueFd server(ends[0]);
  platform::posix::UniqueFd client(ends[1]);
  const std::string request = "POST /ports/disable?b=b2 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(client.get(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  host::client_host(core)->serve_files(std::move(server), "phone");
  std::string answer;
  char chunk[1024];
  while (auto got = ::read(client.get(), chunk, sizeof chunk)) {
    if (got < 0) break;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 No Content\r\n")) << answer;
  models::DevicePortBridging one_left = bridging_on(10);
  one_left.bridges[1].enabled = false;
  EXPECT_EQ(stored(*core), one_left);
}

}  // namespace
}  // namespace core_test
