// The device operations through a real connection: every name with bad and
// good arguments, a window's pairing tokens ending with its next dialog and
// with the application's connection, a bridge reload that waits beside
// typing, and the gate's failure line in the log every process shares.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/test_seam.hpp"
#include "host/desktop_pipe_host/pipe_fixture.hpp"
#include "host/desktop_pipe_host/table_check.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/pairing.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/state.hpp"
#include "support/scoped_env.hpp"

namespace pipe_test {
namespace {

using desktop_ops::Lane;
using nlohmann::json;

class DevicesTest : public PipeTest {
 protected:
  // A gate that reports its host key and listens nowhere, so that pairing
  // windows open.
  void start_gated() {
    state_dir_.emplace("QUORVANE_GATE_STATE_DIR", (dir_ / "gate").string());
    const auto gate = dir_ / "gate-program";
    std::ofstream(gate) << "#!/bin/sh\nprintf '{\"hostKey\":\"SHA256:host-key\"}' > "
                           "\"$3/status.json\"\nexec cat > /dev/null\n";
    core_test::fs::permissions(gate, core_test::fs::perms::owner_all);
    gate_program_.emplace("QUORVANE_EMBEDDED_NODE_BIN", gate.string());
    start();
    auto started = core->remote_access().start_gate(1);
    ASSERT_TRUE(started) << started.error();
    core->remote_access().set_gate_ready(true);
    ASSERT_TRUE(
        core_test::eventually([&] { return core->remote_access().gate_host_key().has_value(); }));
  }
  bool grant_open(const std::string& token) {
    return core::TestSeam::with_inner(
        *core, [&](core::Inner& inner) { return inner.pairing_grants.contains(token); });
  }
  void TearDown() override {
    PipeTest::TearDown();
    gate_program_.reset();
    state_dir_.reset();
  }
  std::optional<test_support::ScopedEnv> state_dir_, gate_program_;
};

const std::vector<Row> device_rows = {
    {"start_pairing", Lane::inline_lane, nullptr, 0, nullptr},
    {"end_pairing", Lane::inline_lane, "Token", 1, "token"},
    {"retry_overlay", Lane::inline_lane, nullptr, 0, nullptr},
    {"set_custom_relays", Lane::inline_lane, "CustomRelays", 2, "urls"},
    {"revoke_device", Lane::inline_lane, "DeviceId", 1, "deviceId"},
    {"clear_account_ca", Lane::inline_lane, nullptr, 0, nullptr},
    {"trust_account_ca", Lane::inline_lane, nullptr, 0, nullptr},
    {"set_device_port_bridging", Lane::inline_lane, "Bridging", 2, "deviceId"},
    {"reload_port_bridges", Lane::blocking, "Reload", 1, nullptr},
    {"refresh_firewall", Lane::blocking, nullptr, 0, nullptr},
    {"allow_through_firewall", Lane::blocking, nullptr, 0, nullptr},
    {"dismiss_firewall_prompt", Lane::inline_lane, nullptr, 0, nullptr},
    {"notify_completion", Lane::inline_lane, "Notice", 5, "noticeId"},
    {"update_status", Lane::inline_lane, nullptr, 0, nullptr},
    {"check_for_update", Lane::blocking, nullptr, 0, nullptr},
    {"install_update", Lane::blocking, nullptr, 0, nullptr},
};

TEST_F(DevicesTest, EveryDeviceOperationAnswersBadAndGoodArguments) {
  start_gated();
  PipeClient client = attached();
  auto is_null = [](const json& ok) { EXPECT_TRUE(ok.is_null()); };
  auto none = [] { return json(nullptr); };
  const std::string no_updater = "this host does not update itself";
  const std::map<std::string, Valid> valid = {
      {"start_pairing",
       {none, [](const json& ok) { EXPECT_TRUE(ok["pairingToken"].is_string()) << ok.dump(); }}},
      {"end_pairing",
       {[] {
          return json{{"token", "no-such-token"}};
        },
        is_null}},
      {"retry_overlay", {none, is_null}},
      {"set_custom_relays",
       {[] {
          return json{{"urls", json::array({" ", ""})}, {"token", "ignored"}};
        },
        is_null}},
      {"revoke_device",
       {[] {
          return json{{"deviceId", "no-such-device"}};
        },
        is_null}},
      {"clear_account_ca", {none, is_null}},
      {"trust_account_ca", {none, is_null}},
      {"set_device_port_bridging",
       {[] {
          return json{{"deviceId", "no-such-device"}, {"bridging", json::object()}};
        },
        is_null, "That device is no longer paired."}},
      {"reload_port_bridges", {none, is_null}},
      {"refresh_firewall", {none, is_null}},
      {"allow_through_firewall", {none, is_null}},
      {"dismiss_firewall_prompt", {none, is_null}},
      {"notify_completion",
       {[] {
          return json::array({"n1", "s1", "work", "build", "finished"});
        },
        is_null}},
      {"update_status", {none, is_null, no_updater}},
      {"check_for_update", {none, is_null, no_updater}},
      {"install_update", {none, is_null, no_updater}},
  };
  check_table(client, device_rows, valid);
  EXPECT_EQ(codec::to_tree(core->state_for_window("terminal-a").firewall)["state"], "unsupported");
  auto no_body =
      client.call("notify_completion",
                  {{"noticeId", "n"}, {"sessionId", "s"}, {"projectId", "p"}, {"title", "t"}});
  ASSERT_TRUE(no_body);
  EXPECT_EQ(no_body->err, "invalid arguments for notify_completion: missing field `body`");
  // Relays: an address that is not https is refused with the example; a
  // usable one is kept with its token, and an empty list clears them.
  auto http = client.call("set_custom_relays", {{"urls", {"http://relay.example"}}});
  ASSERT_TRUE(http);
  EXPECT_EQ(http->err,
            "Enter the relay's https:// address, for example https://relay.example.com.");
  auto stored = [&] {
    return core::TestSeam::with_inner(
        *core, [](core::Inner& inner) { return inner.store.state().network.custom_relays; });
  };
  EXPECT_FALSE(stored());
  auto kept = client.call("set_custom_relays",
                          json::array({json::array({"https://relay.example"}), "token"}));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->err);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->token, "token");
  auto cleared = client.call("set_custom_relays", {{"urls", json::array()}, {"token", nullptr}});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->err);
  EXPECT_FALSE(stored());
}

// The account's authority refused on this computer, then trusted again.
TEST_F(DevicesTest, TheAccountAuthorityIsRefusedHereAndTrustedAgain) {
  start_gated();
  PipeClient client = attached();
  auto refused = [&] {
    return core::TestSeam::with_inner(
        *core, [](core::Inner& inner) { return inner.store.state().account_ca_refused; });
  };
  auto cleared = client.call("clear_account_ca", nullptr);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->err);
  EXPECT_TRUE(refused());
  auto trusted = client.call("trust_account_ca", nullptr);
  ASSERT_TRUE(trusted);
  EXPECT_FALSE(trusted->err);
  EXPECT_FALSE(refused());
}

// A window that opens the pairing dialog again ends its earlier token, and
// every token ends with the application's connection.
TEST_F(DevicesTest, APairingTokenEndsWithItsDialogAndWithTheConnection) {
  start_gated();
  std::optional<PipeClient> client(attached());
  auto first = client->call("start_pairing", nullptr);
  ASSERT_TRUE(first && first->ok) << (first && first->err ? *first->err : "");
  const std::string one = first->ok->get()["pairingToken"];
  EXPECT_TRUE(grant_open(one));
  auto second = client->call("start_pairing", nullptr);
  ASSERT_TRUE(second && second->ok);
  const std::string two = second->ok->get()["pairingToken"];
  EXPECT_FALSE(grant_open(one));
  EXPECT_TRUE(grant_open(two));
  client.reset();
  EXPECT_TRUE(core_test::eventually([&] { return !grant_open(two); }));
}

// A closed dialog ends its window's token and only that: another window's
// token, one the window no longer holds and a command line's pairing window
// stay open. A closed window ends the token its dialog showed.
TEST_F(DevicesTest, AClosedDialogOrWindowEndsItsOwnTokenOnly) {
  start_gated();
  PipeClient client = attached({"terminal-a", "terminal-b"});
  auto token_of = [&](const std::string& label) {
    auto answer = client.call("start_pairing", nullptr, label);
    EXPECT_TRUE(answer && answer->ok) << (answer && answer->err ? *answer->err : "");
    return answer && answer->ok ? answer->ok->get()["pairingToken"].get<std::string>() : "";
  };
  auto end = [&](const std::string& token, const std::string& label) {
    auto answer = client.call("end_pairing", {{"token", token}}, label);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->err);
    EXPECT_TRUE(!answer->ok || answer->ok->get().is_null());
  };
  const std::string a = token_of("terminal-a");
  const std::string b = token_of("terminal-b");
  auto command_line = core->pairing().start_pairing();
  ASSERT_TRUE(command_line) << command_line.error();
  const std::string own = command_line->pairing_token;
  // Another window's token, and the command line's, are not this window's.
  end(b, "terminal-a");
  end(own, "terminal-a");
  EXPECT_TRUE(grant_open(a));
  EXPECT_TRUE(grant_open(b));
  EXPECT_TRUE(grant_open(own));
  end(a, "terminal-a");
  EXPECT_FALSE(grant_open(a));
  EXPECT_TRUE(grant_open(b));
  // Ended once: a second close changes nothing, and a new dialog's token
  // is not ended by the old one's late close.
  const std::string again = token_of("terminal-a");
  end(a, "terminal-a");
  EXPECT_TRUE(grant_open(again));
  // A closed window takes its dialog's token with it.
  ASSERT_TRUE(client.send(desktop_pipe::client_msg::Closed{"terminal-b"}));
  EXPECT_TRUE(core_test::eventually([&] { return !grant_open(b); }));
  EXPECT_TRUE(grant_open(again));
  EXPECT_TRUE(grant_open(own));
}

// A reload waits for the bridges to settle, on the Core's clock, which
// only the test moves: while it waits, typing still reaches the shell, and
// the reload answers once its settling time has passed.
TEST_F(PipeTest, AReloadWaitingForTheBridgesDoesNotHoldUpTyping) {
  configure = [](core::CoreOptions& options, store::StoredState& state) {
    options.gate_running = [] { return true; };
    // With no key on this computer its bridge fails until it is paired
    // again, so a reload waits out its whole settling time.
    store::StoredDevice phone;
    phone.device.id = "phone";
    phone.device.name = "Phone";
    models::PortBridge bridge;
    bridge.id = "b1";
    bridge.port = 3000;
    bridge.enabled = true;
    phone.device.port_bridging.enabled = true;
    phone.device.port_bridging.bridges = {bridge};
    phone.device.port_bridging.auto_disable_minutes = 30;
    state.devices.push_back(phone);
  };
  start();
  // Held while away: its bridges stay planned.
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall().time_since_epoch());
  core->bridges().bridge_book().held.lock()->emplace(
      "phone", core::bridges::HeldDevice{1, static_cast<std::uint64_t>(now_ms.count())});
  PipeClient client = attached();
  const std::string session = new_session(client);
  ASSERT_TRUE(client.call("attach_session",
                          {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}}));
  ASSERT_TRUE(client.send(desktop_pipe::client_msg::Call{900, "reload_port_bridges", "terminal-a",
                                                         nlohmann::json{{"deviceId", "phone"}}}));
  ASSERT_TRUE(clock_->wait_for_naps_of("host-rt", 1));
  client.tell("write_session", {{"sessionId", session}, {"data", "echo typed-$((6*7))\r"}});
  EXPECT_TRUE(client.wait_output(session, "typed-42"));
  auto answered = [&] {
    return std::any_of(client.replies.begin(), client.replies.end(),
                       [](const auto& reply) { return reply.id == 900; });
  };
  EXPECT_FALSE(answered()) << "the reload did not wait";
  EXPECT_EQ(core->snapshot().port_bridge_statuses["phone"].at(0).state,
            models::PortBridgeState::failed);
  // Its settling time passes (again, should the reload have begun waiting
  // only after a move), and it answers.
  std::optional<desktop_pipe::host_msg::Reply> reload;
  for (int step = 0; step < 3 && !reload; ++step) {
    clock_->advance(std::chrono::seconds(6));
    reload = client.reply(900, std::chrono::seconds(20));
  }
  ASSERT_TRUE(reload);
  EXPECT_FALSE(reload->err);
  EXPECT_TRUE(!reload->ok || reload->ok->get().is_null());
}

// A gate that cannot be started again: the supervisor's failure line
// reaches the log every process shares, not only standard error (which a
// host started from the desktop sends nowhere anyone reads).
TEST_F(PipeTest, AGateThatCannotStartAgainIsReportedInTheSharedLog) {
  namespace fs = core_test::fs;
  const fs::path state = dir_ / "gate";
  const fs::path once = dir_ / "gate-once";
  // Ready the first time, until its input ends; every later start fails.
  std::ofstream(once) << "#!/bin/sh\n"
                         "[ -e \"$3/launched\" ] && exit 1\n"
                         ": > \"$3/launched\"\n"
                         "echo $$ > \"$3/pid\"\n"
                         "printf '{\"hostKey\":\"SHA256:host-key\"}' > \"$3/status.json\"\n"
                         "exec cat > /dev/null\n";
  fs::permissions(once, fs::perms::owner_all);
  test_support::ScopedEnv bin("QUORVANE_EMBEDDED_NODE_BIN", once.string());
  test_support::ScopedEnv dir("QUORVANE_GATE_STATE_DIR", state.string());
  start();
  ASSERT_TRUE(core->remote_access().start_gate(4000));
  int pid = 0;
  std::ifstream(state / "pid") >> pid;
  ASSERT_GT(pid, 0);
  core->remote_access().supervise_gate();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const std::string failed =
      "Quorvane could not restart its gate: The gate could not listen on port";
  std::string logged;
  auto reported = [&] {
    std::ifstream sync_log(dir_ / "tmp" / "quorvane-sync.log");
    logged.assign(std::istreambuf_iterator<char>(sync_log), {});
    return logged.find(failed) != std::string::npos;
  };
  // The supervisor looks again each time its pause on the clock ends; the
  // gate is found gone once the kill has landed.
  for (int look = 0; look < 12 && !reported(); ++look) {
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(std::chrono::seconds(60));
    core_test::eventually(reported, std::chrono::seconds(10));
  }
  EXPECT_TRUE(reported()) << logged;
  EXPECT_FALSE(core->remote_access().gate_running());
}

}  // namespace
}  // namespace pipe_test
