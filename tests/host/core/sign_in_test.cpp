// The gate in front of a remote client's requests: what an unidentified
// client is told, pairing through a one-time window, sign-in by the
// device's key, and revocation, which cuts a device off also when it lands
// in the middle of a sign-in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "host/client_commands/intake.hpp"
#include "host/control_handler/pairing.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/gate/identity.hpp"
#include "remote_device.hpp"
#include "shared/models/pairing.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/scoped_env.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using nlohmann::json;

json pair_request(const std::string& token, const std::string& device_id = "phone-1") {
  return {{"type", "pair"},
          {"requestId", "p1"},
          {"token", token},
          {"device", {{"id", device_id}, {"name", "Phone"}, {"platform", "android"}}}};
}

class SignInTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    const char* old = std::getenv("QUORVANE_GATE_STATE_DIR");
    saved_gate_dir_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("QUORVANE_GATE_STATE_DIR", gate_dir().c_str(), 1);
    // A gate that reports its host key and listens nowhere, leaving when
    // its standard input ends.
    const fs::path gate = dir_ / "gate-program";
    std::ofstream(gate) << "#!/bin/sh\nprintf '{\"hostKey\":\"SHA256:host-key\"}' > "
                           "\"$3/status.json\"\nexec cat > /dev/null\n";
    fs::permissions(gate, fs::perms::owner_all);
    gate_program_.emplace("QUORVANE_EMBEDDED_NODE_BIN", gate.string());
  }
  void TearDown() override {
    CoreTest::TearDown();
    gate_program_.reset();
    if (saved_gate_dir_) {
      ::setenv("QUORVANE_GATE_STATE_DIR", saved_gate_dir_->c_str(), 1);
    } else {
      ::unsetenv("QUORVANE_GATE_STATE_DIR");
    }
  }
  fs::path gate_dir() const { return dir_ / "gate"; }

  // A core whose gate runs and reported its host key.
  std::shared_ptr<core::Core> gated_core() {
    auto core = make_core(false);
    start_gate(*core);
    return core;
  }
  static void start_gate(core::Core& core) {
    auto started = core.remote_access().start_gate(1);
    ASSERT_TRUE(started) << started.error();
    core.remote_access().set_gate_ready(true);
  }
  std::string open_window(core::Core& core) {
    auto payload = core.pairing().start_pairing();
    EXPECT_TRUE(payload) << payload.error();
    return payload ? payload->pairing_token : "";
  }
  // A connection of the device with key `seed` that paired through a fresh
  // window.
  std::unique_ptr<RemoteConnection> paired(core::Core& core, const std::string& id,
                                           unsigned char seed, const std::string& device_id) {
    auto connection = std::make_unique<RemoteConnection>(core, id, identity_of(seed, true));
    connection->say(pair_request(open_window(core), device_id));
    EXPECT_EQ(connection->only_new().value("type", ""), "pair.accepted");
    return connection;
  }

  std::optional<std::string> saved_gate_dir_;
  std::optional<test_support::ScopedEnv> gate_program_;
};

TEST_F(SignInTest, AnUnidentifiedClientGetsExactlyItsErrorAndStaysConnected) {
  auto core = gated_core();
  const std::string token = open_window(*core);
  RemoteConnection client(*core, "direct-a", identity_of(1, false));
  gate::GateIdentity mismatched = identity_of(2, true);
  mismatched.key = identity_of(3, true).key;
  RemoteConnection liar(*core, "direct-b", mismatched);

  struct Case {
    RemoteConnection* from;
    std::string text;
    json error;
  };
  const auto error = [](std::optional<std::string> request_id, const char* code,
                        const char* message) {
    json value = {{"type", "error"}, {"code", code}, {"message", message}};
    if (request_id) value["requestId"] = *request_id;
    return value;
  };
  const char* required = "Pair or authenticate before sending commands.";
  const Case cases[] = {
      {&client, "not json", error(std::nullopt, "BAD_MESSAGE", "The message could not be parsed.")},
      {&client, R"({"type":"session.frobnicate","requestId":"r"})",
       error(std::nullopt, "BAD_MESSAGE", "The message could not be parsed.")},
      {&client, R"({"type":"ping"})", error(std::nullopt, "AUTH_REQUIRED", required)},
      {&client, R"({"type":"snapshot.request","requestId":"r1"})",
       error("r1", "AUTH_REQUIRED", required)},
      {&client, R"({"type":"session.input","sessionId":"s","data":"rm -rf ~\r"})",
       error(std::nullopt, "AUTH_REQUIRED", required)},
      {&client, R"({"type":"device.unpair","requestId":"r2"})",
       error("r2", "AUTH_REQUIRED", required)},
      {&client, R"({"type":"account-ca.clear","requestId":"r3"})",
       error("r3", "AUTH_REQUIRED", required)},
      {&client, R"({"type":"host.bind.request","requestId":"r4","bindCode":"qvb_1234"})",
       error("r4", "BIND_DENIED",
             "Connect from a paired mobile device to add this computer to your account.")},
      {&client, R"({"type":"auth","requestId":"r5"})",
       error("r5", "AUTH_DENIED", "This device is no longer authorized.")},
      {&liar, pair_request(token).dump(),
       error("p1", "PAIRING_DENIED",
             "This pairing could not be verified. Scan the desktop's QR again.")},
      {&client, pair_request("no-such-token").dump(),
       error("p1", "PAIRING_DENIED",
             "This pairing QR is no longer valid. Reopen the desktop pairing window and scan the "
             "new QR.")},
  };
  for (const Case& c : cases) {
    c.from->say(c.text);
    EXPECT_EQ(c.from->only_new(), c.error) << c.text;
  }
  EXPECT_FALSE(client.closed());
  EXPECT_FALSE(liar.closed());
  EXPECT_EQ(core->remote_clients().client_device_id(client.id()), std::nullopt);
}

TEST_F(SignInTest, PairingWindowsAdmitOnceAndOnlyInTime) {
  auto core = make_core(false);
  // No gate that reported its key: no window.
  auto refused = core->pairing().start_pairing();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "Local pairing is unavailable because this process does not own port 47831."))
      << refused.error();
  start_gate(*core);

  auto payload = core->pairing().start_pairing();
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->pairing_token.size(), 22u);
  EXPECT_EQ(payload->host_key, "SHA256:host-key");
  EXPECT_TRUE(payload->endpoint.starts_with("ws://") && payload->endpoint.ends_with(":47831"));
  const std::string first = payload->pairing_token;
  const std::string second = open_window(*core);
  // The gate knows both windows by their hashes only.
  const std::string windows = test_pty::read_file(gate_dir() / "pairing.json");
  EXPECT_EQ(json::parse(windows)["grants"].size(), 2u) << windows;
  EXPECT_EQ(windows.find(first), std::string::npos);

  auto listener = control_handler::pairing::pairing_events().subscribe();
  RemoteConnection phone(*core, "direct-a", identity_of(1, true));
  phone.say(pair_request(first));
  json accepted = phone.only_new();
  ASSERT_EQ(accepted.value("type", ""), "pair.accepted") << accepted;
  EXPECT_EQ(accepted["snapshot"]["devices"][0]["id"], "phone-1");
  EXPECT_EQ(core->pairing().authenticated_device_id(phone.id()), "phone-1");
  EXPECT_NE(test_pty::read_file(gate_dir() / "authorized_keys")
                .find(device_key_line(1) + " quorvane:phone-1"),
            std::string::npos);
  EXPECT_EQ(json::parse(test_pty::read_file(gate_dir() / "pairing.json"))["grants"].size(), 1u);
  EXPECT_EQ(link_->log("event").back().name, "pairing-succeeded");
  // A "quorvane pair" waiting on the window hears who paired.
  models::DeviceIdentity announced;
  EXPECT_EQ(listener->paired_with(first, std::chrono::steady_clock::now() + 20s, announced),
            control_handler::pairing::Listener::End::paired);
  EXPECT_EQ(announced.id, "phone-1");

  const std::string expired =
      "This pairing QR is no longer valid. Reopen the desktop pairing window and scan the new QR.";
  // A second use of the same token.
  RemoteConnection again(*core, "direct-b", identity_of(2, true));
  again.say(pair_request(first, "phone-2"));
  EXPECT_EQ(again.only_new().value("message", ""), expired);
  // The other window, presented after its 300 s.
  clock_->advance(std::chrono::seconds(301));
  again.say(pair_request(second, "phone-2"));
  EXPECT_EQ(again.only_new().value("message", ""), expired);
  EXPECT_EQ(json::parse(test_pty::read_file(gate_dir() / "pairing.json"))["grants"].size(), 0u);
  EXPECT_EQ(core->remote_clients().client_device_id(again.id()), std::nullopt);
  EXPECT_FALSE(again.closed());
}

TEST_F(SignInTest, APairingDeviceIsStoredWithBoundedNamesOrRefusedForItsId) {
  auto core = gated_core();
  const std::string token = open_window(*core);
  auto listener = control_handler::pairing::pairing_events().subscribe();
  const auto request = [](const std::string& window, std::string id, std::string name,
                          std::string platform) {
    json value = pair_request(window, id);
    value["device"]["name"] = std::move(name);
    value["device"]["platform"] = std::move(platform);
    return value;
  };
  const std::string bad_id =
      "This device's id is not valid. Update the app, then scan the desktop's QR again.";
  // Each refused before the window is used: a device's id is printed and
  // sent everywhere, and a line of the command line's answer is bounded.
  const std::string refused_ids[] = {"", std::string(129, 'i'), "phone\n1", "phone\x01"};
  RemoteConnection phone(*core, "direct-a", identity_of(1, true));
  for (const std::string& id : refused_ids) {
    phone.say(request(token, id, "Phone", "android"));
    const json answer = phone.only_new();
    EXPECT_EQ(answer.value("code", ""), "PAIRING_DENIED") << id;
    EXPECT_EQ(answer.value("message", ""), bad_id) << id;
  }
  EXPECT_TRUE(core->snapshot().devices.empty());

  // Name and platform as long as a message may be, with control characters:
  // kept as a name the device reports at sign-in is.
  const std::string id(128, 'i');
  phone.say(request(token, id, "\tAnn's\x01 phone " + std::string(4 * 1024 * 1024 - 512, 'n'),
                    std::string(1024 * 1024, 'p')));
  ASSERT_EQ(phone.only_new().value("type", ""), "pair.accepted");
  const auto devices = core->snapshot().devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, id);
  EXPECT_EQ(devices[0].name, "Ann's phone " + std::string(64 - 12, 'n'));
  EXPECT_EQ(devices[0].platform, std::string(64, 'p'));
  models::DeviceIdentity announced;
  EXPECT_EQ(listener->paired_with(token, std::chrono::steady_clock::now() + 20s, announced),
            control_handler::pairing::Listener::End::paired);
  EXPECT_EQ(announced.name, devices[0].name);
  EXPECT_EQ(announced.platform, devices[0].platform);

  // A name with nothing left in it.
  RemoteConnection other(*core, "direct-b", identity_of(2, true));
  other.say(request(open_window(*core), "phone-2", " \x01 ", "ios"));
  ASSERT_EQ(other.only_new().value("type", ""), "pair.accepted");
  const auto named = core->snapshot().devices;
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[1].name, "Mobile device");
}

TEST_F(SignInTest, APairedDeviceSignsInByItsKeyOncePerLinkSignIn) {
  auto core = gated_core();
  paired(*core, "direct-a", 1, "phone-1")->leave();

  RemoteConnection phone(*core, "direct-b", identity_of(1, false));
  const json auth = {{"type", "auth"}, {"requestId", "a1"}, {"name", "Renamed"}};
  client_commands::handle_url_sign_in(*core, phone.id(), auth.dump());
  json accepted = phone.only_new();
  ASSERT_EQ(accepted.value("type", ""), "auth.accepted") << accepted;
  // Only a private address is offered, and only when the host has one.
  for (const json& endpoint : accepted.value("lanEndpoints", json::array())) {
    EXPECT_TRUE(endpoint.get<std::string>().starts_with("ws://")) << endpoint;
  }
  EXPECT_EQ(core->pairing().authenticated_device_id(phone.id()), "phone-1");
  // The same sign-in sent again over the socket is not run twice.
  phone.say(auth);
  EXPECT_EQ(phone.only_new(), nullptr);
  phone.say(json{{"type", "snapshot.request"}, {"requestId", "s1"}});
  json snapshot = phone.only_new();
  ASSERT_EQ(snapshot.value("type", ""), "snapshot") << snapshot;
  EXPECT_EQ(snapshot["snapshot"]["devices"][0]["name"], "Renamed");

  // Still a pairing connection: its key names no device yet.
  RemoteConnection pairing(*core, "direct-c", identity_of(1, true));
  pairing.say(json{{"type", "auth"}, {"requestId", "a2"}});
  EXPECT_EQ(pairing.only_new().value("code", ""), "AUTH_DENIED");
}

TEST_F(SignInTest, RevocationCutsOffEveryConnectionOfTheDevice) {
  auto core = gated_core();
  auto first = paired(*core, "direct-a", 1, "phone-1");
  RemoteConnection second(*core, "direct-b", identity_of(1, false));
  second.say(json{{"type", "auth"}, {"requestId", "a"}});
  ASSERT_EQ(second.only_new().value("type", ""), "auth.accepted");
  auto other = paired(*core, "direct-c", 2, "tablet");

  first->say(json{{"type", "device.unpair"}, {"requestId", "u"}});
  EXPECT_EQ(first->types(), (std::vector<std::string>{"pair.accepted", "ok", "device.removed"}));
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(second.types().back(), "device.removed");
  EXPECT_TRUE(second.closed());
  EXPECT_FALSE(other->closed());
  EXPECT_EQ(test_pty::read_file(gate_dir() / "authorized_keys").find("quorvane:phone-1"),
            std::string::npos);

  RemoteConnection back(*core, "direct-d", identity_of(1, false));
  back.say(json{{"type", "auth"}, {"requestId", "a"}});
  EXPECT_EQ(back.only_new().value("code", ""), "AUTH_DENIED");
}

// A revocation that lands after a sign-in passed its checks but before its
// client is marked signed in finds no client to cut off; the sign-in must
// not then leave the device an authorised connection.
TEST_F(SignInTest, ARevocationDuringASignInStillCutsTheDeviceOff) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  configure_ = [&](core::CoreOptions& options, store::StoredState&) {
    options.before_admission = [&](const std::string& client_id) {
      if (client_id != "direct-b") return;
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    };
  };
  auto core = gated_core();
  paired(*core, "direct-a", 1, "phone-1")->leave();

  RemoteConnection phone(*core, "direct-b", identity_of(1, false));
  auto signing_in = std::async(std::launch::async, [&] {
    phone.say(json{{"type", "auth"}, {"requestId", "a"}});
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  ASSERT_TRUE(core->pairing().revoke_device("phone-1"));
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  signing_in.get();

  EXPECT_EQ(phone.types(), (std::vector<std::string>{"device.removed"}));
  EXPECT_TRUE(phone.closed());
  EXPECT_EQ(core->pairing().authenticated_device_id(phone.id()), std::nullopt);
}

// Commands need a device that is still paired, not only a connection that
// once signed in: one whose device left the store is refused and closed.
TEST_F(SignInTest, CommandsNeedADeviceThatIsStillStored) {
  auto core = gated_core();
  auto phone = paired(*core, "direct-a", 1, "phone-1");
  phone->say(
      json{{"type", "session.rename"}, {"requestId", "r"}, {"sessionId", "none"}, {"title", "x"}});
  // A failing command is answered and leaves the connection open.
  EXPECT_EQ(phone->only_new().value("code", ""), "COMMAND_FAILED");
  EXPECT_FALSE(phone->closed());

  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { (void)inner.store.revoke_device("phone-1"); });
  phone->say(json{{"type", "snapshot.request"}, {"requestId", "s"}});
  EXPECT_EQ(phone->only_new(),
            (json{{"type", "error"},
                  {"requestId", "s"},
                  {"code", "AUTH_REQUIRED"},
                  {"message", "Pair or authenticate before sending commands."}}));
  EXPECT_TRUE(phone->closed());
  EXPECT_EQ(core->remote_clients().client_device_id(phone->id()), std::nullopt);
}

// Releasing a viewport gives up the size, not the session: output still
// comes, the device no longer sizes the session.
TEST_F(SignInTest, AReleasedViewportStillFollowsOutput) {
  auto core = gated_core();
  auto phone = paired(*core, "direct-a", 1, "phone-1");
  auto session = core->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  const auto outputs = [&](const std::string& needle) {
    return eventually([&] {
      for (const json& value : phone->received()) {
        if (value.value("type", "") == "session.output" &&
            value.value("data", "").find(needle) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  };
  phone->say(json{{"type", "session.attach"},
                  {"requestId", "at"},
                  {"sessionId", session->id},
                  {"cols", 100},
                  {"rows", 30},
                  {"claim", true}});
  phone->say(
      json{{"type", "session.viewport.release"}, {"requestId", "rel"}, {"sessionId", session->id}});
  const auto viewports = core::TestSeam::with_inner(
      *core, [&](core::Inner& inner) { return inner.sessions->at(session->id).viewports.size(); });
  EXPECT_EQ(viewports, 0u);
  phone->say(json{
      {"type", "session.input"}, {"sessionId", session->id}, {"data", "echo after-$((40+2))\r"}});
  EXPECT_TRUE(outputs("after-42"));
}

// A device is online while one of its connections spoke in the last two
// minutes, whatever it said; an open but silent connection does not count.
TEST_F(SignInTest, AnyTextKeepsADeviceOnlineForTwoMinutes) {
  auto core = gated_core();
  auto phone = paired(*core, "direct-a", 1, "phone-1");
  const std::set<std::string> online{"phone-1"};
  EXPECT_EQ(core->online_device_ids(), online);
  clock_->advance(std::chrono::seconds(120));
  EXPECT_EQ(core->online_device_ids(), online);
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(core->online_device_ids().empty());
  phone->say(json{{"type", "ping"}});
  EXPECT_EQ(phone->only_new(), nullptr);
  EXPECT_EQ(core->online_device_ids(), online);
  clock_->advance(std::chrono::seconds(121));
  phone->say(std::string("not json"));
  EXPECT_EQ(core->online_device_ids(), online);
}

// A connection that leaves takes the sizes it set with it, also for a
// session it sized without attaching to it.
TEST_F(SignInTest, ALeavingClientGivesBackTheSizesItSet) {
  auto core = gated_core();
  auto phone = paired(*core, "direct-a", 1, "phone-1");
  auto session = core->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  const auto viewports = [&] {
    return core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
      return inner.sessions->at(session->id).viewports.size();
    });
  };
  phone->say(json{{"type", "session.resize"},
                  {"sessionId", session->id},
                  {"cols", 70},
                  {"rows", 20},
                  {"claim", true}});
  EXPECT_EQ(viewports(), 1u);
  phone->leave();
  EXPECT_EQ(viewports(), 0u);
}

}  // namespace
}  // namespace core_test
