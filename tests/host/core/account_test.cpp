// The host's account side for real over HTTP against the account double on
// loopback: which devices an account admits, a phone signing in by its
// account certificate, the registry round and what the account's report
// changes here, and binding and unbinding the host.
#include "host/core/account/account.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/client_commands/intake.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/gate/identity.hpp"
#include "host/host/client_host.hpp"
#include "host/provisioning/account_double.hpp"
#include "host/provisioning/classify.hpp"
#include "host/remote/start.hpp"
#include "remote_device.hpp"
#include "shared/debug/format.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/scoped_env.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using nlohmann::json;
using provisioning_test::AccountDouble;
using provisioning_test::Answer;
using provisioning_test::SeenRequest;

// Four characters of prefix and 36 of filler make 40. The length matters, because the bind test
// below expects a secret of 39 to be turned down.
const std::string kSecret = "qvh_" + std::string(36, 's');
constexpr const char* kDevices = "/v1/host/devices";

// The tests compare these texts in full, so rewording one in the host means changing it here too.
// Which one is sent depends on whether the host is bound and whether the phone reported an
// account.
const char* conflict_bound =
    "This computer is on another account. Sign in to that account on this mobile device, or "
    "remove its mobile devices from the computer first.";
const char* conflict_unbound =
    "This computer is used by another account's mobile devices. Sign in to that account on this "
    "mobile device, or remove those mobile devices from the computer first.";
const char* conflict_no_account =
    "This computer is used with an account. Sign in to it on this mobile device to connect, or "
    "remove its mobile devices from the computer first.";
const char* unlisted =
    "Your account does not list this phone with this key. Sign in again, or scan the desktop's QR.";
const char* unverified = "The desktop could not check your account just now. It will try again.";

json error(const std::string& request_id, const char* code, const std::string& message) {
  return {{"type", "error"}, {"requestId", request_id}, {"code", code}, {"message", message}};
}

// Without an account the key is left out altogether, not sent as null. That is how a signed-out
// phone appears in these tests.
json auth(const std::string& request_id, std::optional<std::string> account) {
  json value = {{"type", "auth"}, {"requestId", request_id}};
  if (account) value["account"] = *account;
  return value;
}

json body_of(const SeenRequest& request) {
  return json::parse(request.body);
}

Answer ok(const json& body) {
  return Answer::reply(200, body.dump());
}

// A device the account lists, known by its id alone.
models::AccountDevice account_device(const std::string& id) {
  models::AccountDevice device;
  device.device_id = id;
  return device;
}

// A paired device whose key is made from `seed`.
store::StoredDevice stored(const std::string& id, unsigned char seed,
                           std::optional<std::string> account = std::nullopt) {
  // The public key and the fingerprint come from the same seed, so a RemoteConnection made with
  // identity_of(seed, ...) is recognised as this device. Two devices in one test need different
  // seeds.
  store::StoredDevice d;
  d.device.id = id;
  d.device.name = id;
  d.device.platform = "android";
  d.device.added_at = "2026-01-01T00:00:00Z";
  d.device.last_seen_at = "2026-01-01T00:00:00Z";
  d.public_key = device_key_line(seed);
  d.device.key_fingerprint = identity_of(seed, false).key;
  d.account = std::move(account);
  return d;
}

// Tests describe the stored state in network_, devices_ and ca_, then call make_core, which starts
// a core from copies of them. Later edits to these members reach only cores made afterwards, so a
// running core has to be inspected through state_of(). Its account calls go to service_, whose
// answers a test can replace path by path with respond().
class AccountTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The address has to be in the environment before a core makes its first account call. The
    // no_proxy entry keeps loopback requests away from a proxy configured on the machine, and the
    // gate directory puts authorized_keys under the test's own folder.
    url_.emplace("QUORVANE_ACCOUNT_URL", service_.base());
    no_proxy_.emplace("no_proxy", "127.0.0.1");
    gate_dir_.emplace("QUORVANE_GATE_STATE_DIR", (dir_ / "gate").string());
    // A registry that lists nothing unless a test says otherwise.
    service_.respond(kDevices, [](const SeenRequest&) { return ok(json::object()); });
    service_.respond("/v1/host/name", [](const SeenRequest&) { return ok(json::object()); });
    service_.respond("/v1/host/unbind", [](const SeenRequest&) { return ok(json::object()); });
    // The members are read when this function runs, not here, so a test can fill them after SetUp
    // and can change them between two cores.
    configure_ = [this](core::CoreOptions&, store::StoredState& state) {
      state.network = network_;
      state.devices = devices_;
      state.account_ca = ca_;
    };
  }
  void TearDown() override {
    // A round or admission still running would outlive the test's files.
    for (const auto& core : cores_) {
      // Every core the test made is waited for, because one test may start several and each has
      // its own background account work. The environment is put back only after the base class has
      // torn down.
      EXPECT_TRUE(eventually([&] { return core->account().account_tasks() == 0; }));
    }
    CoreTest::TearDown();
    gate_dir_.reset();
    no_proxy_.reset();
    url_.reset();
  }

  // Secret and account are set together, as on a host that completed a binding. Only the prepared
  // state changes, so call this before make_core. bound_by_device stays unset unless the test
  // fills it in.
  void bind(std::optional<std::string> account) {
    network_.host_secret = kSecret;
    network_.bound_account = std::move(account);
  }
  // The account CA made from seed 200, installed.
  void install_ca() {
    // Parsing supplies both the key line and its fingerprint, so the fingerprint an account report
    // names can be compared with the one stored here.
    const auto key = gate::parse_device_key(device_key_line(200));
    ca_ = store::StoredAccountCa{key->line, key->fingerprint, "2026-01-01T00:00:00Z", "phone"};
  }

  // The state is copied out inside with_inner, so the test can look through it while the core goes
  // on working. It does not follow later changes: call again after each step, or inside
  // eventually().
  static store::StoredState state_of(core::Core& core) {
    return core::TestSeam::with_inner(core, [](core::Inner& inner) { return inner.store.state(); });
  }
  static bool has_device(core::Core& core, const std::string& id) {
    for (const auto& d : state_of(core).devices) {
      if (d.device.id == id) return true;
    }
    return false;
  }
  // The next reply a connection gets, waited for.
  static json next(RemoteConnection& connection) {
    // `got` stays null when nothing arrives in time, so a missing reply shows up as a failed
    // comparison in the caller and not as a hang.
    json got;
    eventually([&] {
      got = connection.only_new();
      return !got.is_null();
    });
    return got;
  }

  AccountDouble service_;
  store::NetworkState network_;
  std::vector<store::StoredDevice> devices_;
  std::optional<store::StoredAccountCa> ca_;
  // Held as optionals so that each variable is set in SetUp and restored at a chosen point in
  // TearDown, not whenever the fixture object is destroyed.
  std::optional<test_support::ScopedEnv> url_, no_proxy_, gate_dir_;
};

// ---- Admission by account ----

TEST_F(AccountTest, AnUnboundHostKeepsOneAccountsDevicesTogether) {
  // There is no bind() here, so the host has no secret and the accounts of its paired devices
  // decide. phone-b starts without an account and gets one by signing in further down.
  devices_ = {stored("phone-a", 1, "A"), stored("phone-b", 3)};
  auto core = make_core(false);
  RemoteConnection a(*core, "direct-a", identity_of(1, false));
  a.say(auth("r1", "A"));
  ASSERT_EQ(a.only_new().value("type", ""), "auth.accepted");

  // A new device of account B may not pair, and the window stays open.
  const std::string token = "window";
  // The grant is written straight into the core with an expiry 300000 ms ahead on the test clock,
  // which is five minutes. The token is then valid, and the refusal below can only come from the
  // account.
  core::TestSeam::with_inner(
      *core, [&](core::Inner& inner) { inner.pairing_grants[token] = clock_->unix_ms() + 300000; });
  RemoteConnection fresh(*core, "direct-new", identity_of(2, true));
  fresh.say(json{{"type", "pair"},
                 {"requestId", "p1"},
                 {"token", token},
                 {"account", "B"},
                 {"device", {{"id", "phone-new"}, {"name", "New"}, {"platform", "android"}}}});
  EXPECT_EQ(fresh.only_new(), error("p1", "ACCOUNT_CONFLICT", conflict_unbound));
  EXPECT_TRUE(core::TestSeam::with_inner(
      *core, [&](core::Inner& inner) { return inner.pairing_grants.contains(token); }));
  EXPECT_FALSE(has_device(*core, "phone-new"));

  // A paired device signing in with account B takes the host over: the
  // account-A device is removed and its connection cut off.
  RemoteConnection b(*core, "direct-b", identity_of(3, false));
  // Seed 3 is phone-b, which is already paired. That is the difference from the refused phone
  // above: the same account B now removes the devices of A instead of being turned away.
  b.say(auth("r2", "B"));
  EXPECT_EQ(b.only_new().value("type", ""), "auth.accepted");
  EXPECT_FALSE(has_device(*core, "phone-a"));
  EXPECT_TRUE(a.closed());
  // With phone-a gone, index 0 is phone-b, and the account it signed in with has been stored on
  // it.
  EXPECT_EQ(state_of(*core).devices.at(0).account, "B");
}

TEST_F(AccountTest, ABoundHostRefusesADeviceWithoutAccountAndAsksTheAccountAboutIt) {
  bind("A");
  devices_ = {stored("phone", 1, "A"), stored("tablet", 2, "A")};
  // The tablet is the binding device and stays paired, so revoking the phone must leave the
  // binding alone.
  network_.bound_by_device = "tablet";
  // The account confirms the phone signed out.
  service_.respond(kDevices, [](const SeenRequest& request) {
    json reply = {{"devices", json::array()}};
    // The sign-out is confirmed only when the request asks about departing devices. A plain round
    // gets an empty list and removes nobody.
    if (body_of(request).contains("departing")) reply["signedOutDeviceIds"] = {"phone"};
    return ok(reply);
  });
  auto core = make_core(false);
  RemoteConnection phone(*core, "direct-a", identity_of(1, false));
  phone.say(auth("r1", std::nullopt));
  EXPECT_EQ(phone.only_new(), error("r1", "ACCOUNT_CONFLICT", conflict_no_account));
  // The refusal reaches the phone without waiting for the account. The question goes out in a
  // background round, so the test has to wait for the double to see it.
  ASSERT_TRUE(service_.wait_seen(kDevices, 1));
  const json sent = body_of(service_.seen(kDevices).front());
  EXPECT_EQ(sent["departing"], json({"phone"}));
  EXPECT_EQ(sent["hostId"], state_of(*core).host.id);
  EXPECT_EQ(service_.seen(kDevices).front().headers["authorization"], "Bearer " + kSecret);
  // Confirmed: revoked here, no longer asked about, the host still bound.
  EXPECT_TRUE(eventually([&] { return !has_device(*core, "phone"); }));
  EXPECT_TRUE(state_of(*core).network.departing_devices.empty());
  EXPECT_EQ(state_of(*core).network.host_secret, kSecret);
}

TEST_F(AccountTest, TheBoundAccountsDeviceIsAdmittedAndTheUnsignedAreAsked) {
  bind("A");
  // Neither the phone nor the tablet has an account yet. The phone gets one by signing in, the
  // tablet is left as the one to ask about, and the id with a space in it is not valid for a
  // request.
  devices_ = {stored("phone", 1), stored("tablet", 2), stored("bad id", 3)};
  auto core = make_core(false);
  RemoteConnection phone(*core, "direct-a", identity_of(1, false));
  // Blanks around the account are trimmed before it is compared and stored: "  A  " is admitted on
  // a host bound to "A", and "A" is what ends up on the device.
  phone.say(auth("r1", "  A  "));
  EXPECT_EQ(phone.only_new().value("type", ""), "auth.accepted");
  EXPECT_EQ(state_of(*core).devices.at(0).account, "A");
  ASSERT_TRUE(service_.wait_seen(kDevices, 1));
  // Only the valid id is asked about.
  EXPECT_EQ(body_of(service_.seen(kDevices).front())["departing"], json({"tablet"}));
}

TEST_F(AccountTest, NotingAnIdAlreadyNotedOrInvalidStartsNoRound) {
  bind("A");
  devices_ = {stored("phone", 1, "A")};
  network_.departing_devices = {"tablet"};
  auto core = make_core(false);
  // "tablet" is already in the stored list and the other two ids are invalid, so this call adds
  // nothing. A round started here would show up as a second request in the count below.
  core->account().ask_account_about({"tablet", "not valid", ""});
  core->account().ask_account_about({"ask-me"});
  // One round, for "ask-me": neither id is paired here, so the round's
  // store drops both.
  EXPECT_TRUE(eventually([&] { return state_of(*core).network.departing_devices.empty(); }));
  ASSERT_EQ(service_.seen(kDevices).size(), 1u);
  // A round sends the whole stored list, so "tablet" from the earlier state goes out together with
  // the newly added "ask-me".
  EXPECT_EQ(body_of(service_.seen(kDevices).front())["departing"], json({"tablet", "ask-me"}));
}

TEST_F(AccountTest, ARefusedDeviceAccountIsAnsweredThenItsConnectionsClose) {
  bind("A");
  devices_ = {stored("phone", 1, "A")};
  auto core = make_core(false);
  RemoteConnection phone(*core, "direct-a", identity_of(1, false));
  // Both connections use seed 1 and so belong to the same device. A refused account has to close
  // every connection of that device, not just the one that reported it.
  RemoteConnection again(*core, "direct-b", identity_of(1, false));
  phone.say(auth("r1", "A"));
  again.say(auth("r2", "A"));
  ASSERT_EQ(phone.only_new().value("type", ""), "auth.accepted");
  // The count is taken before the report, so that the nap waited for below is the one the delayed
  // close starts. Advancing the clock before that nap has begun could leave the close waiting.
  const long naps = clock_->naps();
  phone.say(json{{"type", "device.account"}, {"requestId", "d1"}, {"account", "B"}});
  EXPECT_EQ(phone.only_new(), error("d1", "ACCOUNT_CONFLICT", conflict_bound));
  // The error arrives while the connection is still open. The close comes 500 ms later on the test
  // clock, which gives the phone time to read its answer.
  EXPECT_FALSE(phone.closed());
  ASSERT_TRUE(clock_->wait_for_naps(naps + 1));
  clock_->advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(eventually([&] { return phone.closed() && again.closed(); }));
  // The device stays paired, with its account unchanged.
  EXPECT_EQ(state_of(*core).devices.at(0).account, "A");

  // An accepted report is stored and answered "ok".
  RemoteConnection third(*core, "direct-c", identity_of(1, false));
  third.say(auth("r3", "A"));
  ASSERT_EQ(third.only_new().value("type", ""), "auth.accepted");
  third.say(json{{"type", "device.account"}, {"requestId", "d2"}, {"account", "A"}});
  EXPECT_EQ(third.only_new(), json({{"type", "ok"}, {"requestId", "d2"}}));
}

// ---- Admission by account certificate ----

class CertificateTest : public AccountTest {
 protected:
  // Certificate tests start from a host bound to A with the CA installed and no paired devices.
  // Both steps only edit the prepared state, so a test can still undo part of it before make_core.
  void SetUp() override {
    AccountTest::SetUp();
    bind("A");
    install_ca();
  }
  // A connection of the phone made from `seed` that presents an account
  // certificate for `device_id`.
  std::unique_ptr<RemoteConnection> phone(core::Core& core, const std::string& client,
                                          unsigned char seed, const std::string& device_id,
                                          const std::string& name = "Pixel") {
    // The certificate names the installed CA's public key as its signer, so install_ca() must have
    // run first. The phone's own key still comes from `seed`, and that is the key the account's
    // listing has to match.
    gate::GateIdentity identity = identity_of(seed, true);
    identity.certificate = gate::GateCertificate{device_id, name, ca_->public_key};
    return std::make_unique<RemoteConnection>(core, client, std::move(identity));
  }
  static json listing(const std::string& device_id, unsigned char seed) {
    // The name and platform differ on purpose from what the certificate carries and from the
    // "android" fallback, so a test can tell which source a stored value came from.
    return {{"deviceId", device_id},
            {"name", "Account name"},
            {"platform", "ios"},
            {"sshKeyFp", identity_of(seed, false).key}};
  }
};

TEST_F(CertificateTest, APhoneTheAccountListsIsAdmittedAfterOneRoundAndSignsIn) {
  // The account reports the installed CA.
  service_.respond(kDevices, [this](const SeenRequest&) {
    // The reply has to repeat the installed CA's fingerprint. A report that leaves it out or names
    // another one makes the host forget the CA.
    return ok({{"devices", {listing("cert-phone", 7)}}, {"caFp", ca_->fingerprint}});
  });
  auto core = make_core(false);
  auto connection = phone(*core, "direct-a", 7, "cert-phone");
  connection->say(auth("r1", "A"));
  // The account is asked over HTTP before the answer is given, so the reply comes later than say()
  // returns and has to be waited for.
  const json accepted = next(*connection);
  ASSERT_EQ(accepted.value("type", ""), "auth.accepted") << accepted;
  EXPECT_EQ(accepted["requestId"], "r1");
  EXPECT_EQ(core->pairing().authenticated_device_id(connection->id()), "cert-phone");
  const auto state = state_of(*core);
  ASSERT_EQ(state.devices.size(), 1u);
  const auto& device = state.devices[0];
  // The certificate's own name wins over "Account name" from the listing. The platform is not part
  // of the certificate here and comes from the listing.
  EXPECT_EQ(device.device.name, "Pixel");
  EXPECT_EQ(device.device.platform, "ios");
  EXPECT_EQ(device.device.via, "certificate");
  EXPECT_EQ(device.device.key_fingerprint, identity_of(7, false).key);
  EXPECT_EQ(device.public_key, device_key_line(7));
  EXPECT_EQ(device.account, "A");
  EXPECT_TRUE(state.account_ca.has_value());
  std::ifstream keys(dir_ / "gate" / "authorized_keys");
  // Admission by certificate also writes the phone's own key for the gate, as for any other paired
  // device.
  const std::string text((std::istreambuf_iterator<char>(keys)), {});
  EXPECT_NE(text.find(device_key_line(7)), std::string::npos) << text;
}

TEST_F(CertificateTest, AnUnlistedPhoneRefreshesAtMostEveryThirtySeconds) {
  // Atomic because the double's handler reads it while answering, and the test changes it between
  // requests.
  std::atomic<bool> fail{false};
  service_.respond(kDevices, [&](const SeenRequest&) {
    // The account lists the id, but with another key.
    return fail ? Answer::reply(503, "")
                : ok({{"devices", {listing("cert-phone", 9)}}, {"caFp", ca_->fingerprint}});
  });
  auto core = make_core(false);
  auto connection = phone(*core, "direct-a", 7, "cert-phone");
  const json unlisted_error = error("r", "CERTIFICATE_DENIED", unlisted);

  connection->say(auth("r", "A"));
  EXPECT_EQ(next(*connection), unlisted_error);
  EXPECT_EQ(service_.seen(kDevices).size(), 1u);
  // Within 30 s: refused again without asking the account.
  clock_->advance(std::chrono::seconds(29));
  connection->say(auth("r", "A"));
  EXPECT_EQ(next(*connection), unlisted_error);
  EXPECT_EQ(service_.seen(kDevices).size(), 1u);
  // 29 s and 1 s add up to exactly 30 s since the last round, and that is enough for a new one.
  // The limit itself therefore counts as elapsed.
  clock_->advance(std::chrono::seconds(1));
  connection->say(auth("r", "A"));
  EXPECT_EQ(next(*connection), unlisted_error);
  EXPECT_EQ(service_.seen(kDevices).size(), 2u);
  // A round that fails leaves the phone unverified.
  fail = true;
  clock_->advance(std::chrono::seconds(30));
  connection->say(auth("r", "A"));
  // The two codes tell different things: CERTIFICATE_DENIED means the account answered and does
  // not list this key, CERTIFICATE_UNVERIFIED that no answer could be had. The connection stays
  // open, so the phone can try again on it.
  EXPECT_EQ(next(*connection), error("r", "CERTIFICATE_UNVERIFIED", unverified));
  EXPECT_EQ(service_.seen(kDevices).size(), 3u);
  EXPECT_FALSE(has_device(*core, "cert-phone"));
  EXPECT_FALSE(connection->closed());
}

TEST_F(CertificateTest, AnUnboundHostRefusesCertificatesWithoutAsking) {
  // Only the secret is taken away. The bound account and the CA are still stored, so the test
  // shows that the secret decides whether certificates are considered at all.
  network_.host_secret.reset();
  auto core = make_core(false);
  auto connection = phone(*core, "direct-a", 7, "cert-phone");
  connection->say(auth("r", "A"));
  const json refused = next(*connection);
  EXPECT_EQ(refused.value("code", ""), "CERTIFICATE_DENIED") << refused;
  EXPECT_NE(refused.value("message", ""), unlisted);
  // Asked without a path, the double is checked for requests of every kind, not just registry
  // rounds.
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(CertificateTest, TheNameFallsBackToTheAccountsThenToMobileDevice) {
  // The fields are given by position: id, name and platform come first and the key fingerprint
  // last. The fingerprints match seeds 11 and 12, so both phones count as listed from the start.
  network_.account_devices = {
      models::AccountDevice{"cert-1", "Listed name", std::nullopt, std::nullopt, false, false,
                            false, identity_of(11, false).key},
      models::AccountDevice{"cert-2", std::nullopt, "ios", std::nullopt, false, false, false,
                            identity_of(12, false).key},
  };
  auto core = make_core(false);
  struct Case {
    unsigned char seed;
    std::string id, certificate_name, name, platform;
  };
  // cert-1 has an empty certificate name, so the listed name is used, and its missing platform
  // becomes "android". cert-2 has only blanks, which count as empty, and no listed name either, so
  // it ends up as "Mobile device" with the listed "ios".
  const Case cases[] = {
      {11, "cert-1", "", "Listed name", "android"},
      {12, "cert-2", "   ", "Mobile device", "ios"},
  };
  for (const Case& c : cases) {
    auto connection = phone(*core, "direct-" + c.id, c.seed, c.id, c.certificate_name);
    connection->say(auth("r", "A"));
    ASSERT_EQ(next(*connection).value("type", ""), "auth.accepted") << c.id;
    for (const auto& d : state_of(*core).devices) {
      // Both cases run against one core, so the second finds the first phone still in the list and
      // has to skip it.
      if (d.device.id != c.id) continue;
      EXPECT_EQ(d.device.name, c.name);
      EXPECT_EQ(d.device.platform, c.platform);
    }
  }
  // Listed already: no round was needed.
  EXPECT_TRUE(service_.seen(kDevices).empty());
}

TEST_F(CertificateTest, TheLinksSignInIsAdmittedOnceAndNotRunAgainFromTheSocket) {
  network_.account_devices = {models::AccountDevice{"cert-phone", std::nullopt, std::nullopt,
                                                    std::nullopt, false, false, false,
                                                    identity_of(7, false).key}};
  auto core = make_core(false);
  auto connection = phone(*core, "direct-a", 7, "cert-phone");
  const std::string text = auth("a1", "A").dump();
  // The sign-in text is passed in as if it had come with the connection's link, and the answer
  // still goes out over the connection. The work may finish later, so the test waits for the first
  // reply before it sends anything else.
  client_commands::handle_url_sign_in(*core, connection->id(), text);
  ASSERT_TRUE(eventually([&] { return !connection->types().empty(); }));
  EXPECT_EQ(core->pairing().authenticated_device_id(connection->id()), "cert-phone");
  // The same sign-in sent again over the socket is handled at once (the
  // device is paired now) and gets no answer of its own.
  connection->say(text);
  EXPECT_EQ(connection->types(), std::vector<std::string>{"auth.accepted"});
}

TEST_F(CertificateTest, APhoneSignsInByItsCertificateOverTheRealListener) {
  // The phone that installed the CA keeps the host bound.
  devices_ = {stored("phone", 1, "A")};
  service_.respond(kDevices, [this](const SeenRequest&) {
    return ok({{"devices", {listing("cert-phone", 7)}}, {"caFp", ca_->fingerprint}});
  });
  test_support::ScopedEnv gate_program(
      "QUORVANE_EMBEDDED_NODE_BIN",
      std::string(QUORVANE_SOURCE_DIR) + "/tests/peers/stand_in_gate.py");
  // The fixture's function is copied first because the new one replaces it and still has to call
  // it. Without that call the core would start with no binding, no devices and no CA.
  const auto base = configure_;
  configure_ = [base](core::CoreOptions& options, store::StoredState& state) {
    base(options, state);
    // Port 0 lets the system pick a free port, so parallel runs do not collide. app_port() gives
    // the number actually in use.
    state.settings.port = 0;
  };
  auto core = make_core(false);
  remote::start(host::client_host(core));
  ASSERT_NE(core->remote_access().app_port(), 0);

  // The CA key line contains spaces and is quoted to reach the script as one argument. Sending
  // stderr into the pipe puts a Python traceback into the failure message.
  const std::string command = debug::format(
      "/usr/bin/python3 {}/tests/host/core/account_phone.py {} {} '{}' 2>&1", QUORVANE_SOURCE_DIR,
      core->remote_access().app_port(), core->remote_access().gate_secret(), ca_->public_key);
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
  // All output is read before pclose, so the script cannot block on a full pipe while the test
  // waits for it to exit. WEXITSTATUS means something only after a normal exit, which is why
  // WIFEXITED is tested first.
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("OK"), std::string::npos) << out;
  EXPECT_TRUE(has_device(*core, "cert-phone"));
}

// ---- The account's report ----

TEST_F(AccountTest, TheReportForgetsTheCaUnlessItNamesTheSameOne) {
  install_ca();
  auto core = make_core(false);
  const std::string fingerprint = ca_->fingerprint;
  // The first argument lists the devices the account reports as signed out, the second the
  // fingerprint of its current CA. An equal fingerprint keeps the stored CA.
  core->account().apply_account_report({}, fingerprint);
  EXPECT_TRUE(state_of(*core).account_ca.has_value());
  core->account().apply_account_report({}, std::string("SHA256:another"));
  EXPECT_FALSE(state_of(*core).account_ca.has_value());

  install_ca();
  // The first core has already dropped its CA, so a fresh one is needed to show that a report
  // naming no CA at all has the same effect as one naming another.
  auto other = make_core(false);
  other->account().apply_account_report({}, std::nullopt);
  EXPECT_FALSE(state_of(*other).account_ca.has_value());
}

TEST_F(AccountTest, RemovingTheBindingDeviceKeepsTheHostBoundWhileOthersStay) {
  bind("A");
  devices_ = {stored("binder", 1, "A"), stored("other", 2, "A")};
  network_.bound_by_device = "binder";
  auto core = make_core(false);
  // "unknown" is not paired here and is passed over. The binder is removed and bound_by_device is
  // cleared, but the device that remains keeps the secret in place.
  core->account().apply_account_report({"binder", "unknown"}, std::nullopt);
  auto state = state_of(*core);
  EXPECT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.network.host_secret, kSecret);
  EXPECT_EQ(state.network.bound_by_device, std::nullopt);
  EXPECT_TRUE(service_.seen("/v1/host/unbind").empty());

  // The last device gone, the host unbinds and tells the account.
  core->account().apply_account_report({"other"}, std::nullopt);
  state = state_of(*core);
  EXPECT_TRUE(state.devices.empty());
  EXPECT_EQ(state.network.host_secret, std::nullopt);
  // The secret moves from host_secret to pending_unbind instead of being dropped, because the
  // unbind request still has to authenticate with it, as the header check below shows.
  EXPECT_EQ(state.network.pending_unbind, kSecret);
  ASSERT_TRUE(service_.wait_seen("/v1/host/unbind", 1));
  EXPECT_EQ(service_.seen("/v1/host/unbind")[0].headers["authorization"], "Bearer " + kSecret);
}

// ---- The refresh round ----

TEST_F(AccountTest, AnInvalidRequestWithDepartingIdsIsSentAgainWithout) {
  bind("A");
  devices_ = {stored("phone", 1, "A"), stored("tablet", 2)};
  network_.departing_devices = {"tablet"};
  std::atomic<bool> always{false};
  service_.respond(kDevices, [&](const SeenRequest& request) {
    // While `always` is false, only requests that carry departing ids are refused, so the retry
    // without them can succeed.
    return always || body_of(request).contains("departing")
               ? Answer::reply(400, R"({"error":"invalid_request"})")
               : ok({{"devices", json::array()}});
  });
  auto core = make_core(false);
  // A single call makes both requests. An empty result means the round succeeded, so the first
  // refusal is not passed on to the caller.
  EXPECT_EQ(core->account().refresh_account(), std::nullopt);
  auto seen = service_.seen(kDevices);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(body_of(seen[0]).contains("departing"));
  EXPECT_FALSE(body_of(seen[1]).contains("departing"));
  // Not confirmed, still paired: still to be asked.
  EXPECT_EQ(state_of(*core).network.departing_devices, std::vector<std::string>{"tablet"});

  // Without departing ids the same refusal fails the round.
  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { inner.store.state().network.departing_devices.clear(); });
  always = true;
  auto failed = core->account().refresh_account();
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(provisioning::refused_as_invalid(*failed));
  EXPECT_EQ(service_.seen(kDevices).size(), 3u);
  // A request refused as invalid says nothing about the secret, so the host stays bound. A
  // rejected secret is treated differently further down.
  EXPECT_EQ(state_of(*core).network.host_secret, kSecret);
}

TEST_F(AccountTest, ADeviceTheAccountStopsListingIsAskedAboutInASecondPass) {
  bind("A");
  devices_ = {stored("phone", 1, "A"), stored("tablet", 2, "A")};
  // The host remembers both devices from an earlier round. The reply below lists only the phone,
  // and that difference is what makes the tablet a device to ask about.
  network_.account_devices = {account_device("phone"), account_device("tablet")};
  network_.reported_host_name = "stale name";
  service_.respond(kDevices, [](const SeenRequest& request) {
    json reply = {{"devices", {{{"deviceId", "phone"}}}}};
    // The empty default makes a request without departing ids compare unequal, so the tablet is
    // confirmed only in the second pass.
    if (body_of(request).value("departing", json::array()) == json({"tablet"})) {
      reply["signedOutDeviceIds"] = {"tablet"};
    }
    return ok(reply);
  });
  auto core = make_core(false);
  // One call covers both passes: the first finds the tablet missing, the second asks about it, and
  // by the time the call returns the tablet has been removed.
  EXPECT_EQ(core->account().refresh_account(), std::nullopt);
  auto seen = service_.seen(kDevices);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(body_of(seen[0]).contains("departing"));
  EXPECT_EQ(body_of(seen[1])["departing"], json({"tablet"}));
  const auto state = state_of(*core);
  ASSERT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.devices[0].device.id, "phone");
  EXPECT_TRUE(state.network.departing_devices.empty());
  ASSERT_EQ(state.network.account_devices.size(), 1u);
  // The name changed since it was last told: told once, then not again.
  ASSERT_EQ(service_.seen("/v1/host/name").size(), 1u);
  EXPECT_EQ(body_of(service_.seen("/v1/host/name")[0]),
            json({{"hostId", state.host.id}, {"name", state.host.name}}));
  EXPECT_EQ(state.network.reported_host_name, state.host.name);
  // reported_host_name now equals the host's name, so a further round has nothing to tell and the
  // count stays at one.
  EXPECT_EQ(core->account().refresh_account(), std::nullopt);
  EXPECT_EQ(service_.seen("/v1/host/name").size(), 1u);
}

TEST_F(AccountTest, AFailedNameCallIsTriedAgainNextRound) {
  bind("A");
  devices_ = {stored("phone", 1, "A")};
  std::atomic<int> calls{0};
  service_.respond("/v1/host/name", [&](const SeenRequest&) {
    // The first answer is a 502 with a body that is not JSON, as a proxy might send, and later
    // ones succeed.
    return ++calls == 1 ? Answer::reply(502, "<html>") : ok(json::object());
  });
  auto core = make_core(false);
  // The name call is only a side task, so its failure does not fail the round. reported_host_name
  // stays unset, and that is what brings the call back in the next round.
  EXPECT_EQ(core->account().refresh_account(), std::nullopt);
  EXPECT_EQ(state_of(*core).network.reported_host_name, std::nullopt);
  EXPECT_EQ(core->account().refresh_account(), std::nullopt);
  EXPECT_EQ(state_of(*core).network.reported_host_name, state_of(*core).host.name);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(AccountTest, ARejectedSecretLeavesTheAccountAndItsDevices) {
  struct Case {
    int status;
    const char* body;
  };
  // Two different refusals must lead to the same result: a secret the account does not know, and a
  // host the account has revoked.
  const Case cases[] = {{401, R"({"error":"unauthorized"})"},
                        {403, R"({"error":"denied","reason":"host_revoked"})"}};
  for (const Case& c : cases) {
    bind("A");
    devices_ = {stored("phone", 1, "A"), stored("unsigned", 2), stored("other", 3, "B")};
    service_.respond(kDevices, [&](const SeenRequest&) { return Answer::reply(c.status, c.body); });
    auto core = make_core(false);
    auto failed = core->account().refresh_account();
    ASSERT_TRUE(failed.has_value()) << c.status;
    const auto state = state_of(*core);
    EXPECT_EQ(state.network.host_secret, std::nullopt) << c.status;
    // No unbind is noted, since the account has just refused the very secret that such a request
    // would have to use.
    EXPECT_EQ(state.network.pending_unbind, std::nullopt) << c.status;
    std::vector<std::string> left;
    for (const auto& d : state.devices) left.push_back(d.device.id);
    // Only the device on the bound account A is removed. The one without an account and the one on
    // B were not admitted through this binding and stay paired.
    EXPECT_EQ(left, (std::vector<std::string>{"unsigned", "other"})) << c.status;
  }
  // The binding was dropped without telling the account.
  EXPECT_TRUE(service_.seen("/v1/host/unbind").empty());
}

// ---- Binding ----

TEST_F(AccountTest, ABindCodeIsRedeemedOrRefusedWithTheRightText) {
  devices_ = {stored("phone", 1, "A")};
  network_.bound_account = "B";  // another account's list, left from before
  network_.account_devices = {account_device("old")};
  std::atomic<int> step{0};
  const std::vector<Answer> answers = {
      Answer::reply(401, R"({"error":"invalid_bind_code"})"),
      Answer::reply(426, ""),
      ok({{"hostSecret", "qvh_" + std::string(35, 'x')}}),  // 39 bytes: not a host secret
      ok({{"hostSecret", kSecret}}),
  };
  // Each redeem call takes the next answer in order. There are four, and at() throws on a fifth,
  // so an unexpected extra call does not pass unnoticed.
  service_.respond("/v1/host/redeem", [&](const SeenRequest&) { return answers.at(step++); });
  auto core = make_core(false);
  RemoteConnection phone(*core, "direct-a", identity_of(1, false));
  phone.say(auth("r0", "A"));
  ASSERT_EQ(phone.only_new().value("type", ""), "auth.accepted");
  // Each attempt waits for its reply before the next one starts, which keeps the requests in step
  // with the list of answers.
  const auto bind_request = [&](const std::string& id) {
    phone.say(json{{"type", "host.bind.request"}, {"requestId", id}, {"bindCode", "qvb_code"}});
    return next(phone);
  };
  EXPECT_EQ(bind_request("b1"),
            error("b1", "BIND_FAILED",
                  "That code has expired or was already used. Try again from the mobile device."));
  EXPECT_EQ(bind_request("b2"),
            error("b2", "BIND_FAILED", "Update the desktop app to add it to your account."));
  // A secret of 4 + 35 = 39 characters is turned down although the status was 200, and the phone
  // gets the same text as for an unreachable service.
  EXPECT_EQ(bind_request("b3"),
            error("b3", "BIND_FAILED",
                  "The desktop could not reach the account service. Remote access over the public "
                  "relays is still available."));
  EXPECT_EQ(state_of(*core).network.host_secret, std::nullopt);
  EXPECT_EQ(bind_request("b4"), json({{"type", "host.bind.accepted"}, {"requestId", "b4"}}));

  const SeenRequest redeem = service_.seen("/v1/host/redeem").back();
  EXPECT_EQ(body_of(redeem), json({{"hostId", state_of(*core).host.id}, {"bindCode", "qvb_code"}}));
  // The host has no secret yet at this point. The bind code in the body is what entitles it to the
  // call.
  EXPECT_EQ(redeem.headers.count("authorization"), 0u);
  const auto state = state_of(*core);
  EXPECT_EQ(state.network.host_secret, kSecret);
  EXPECT_EQ(state.network.bound_by_device, "phone");
  // The account is the one the requesting phone signed in with, and it replaces the "B" left in
  // the state. bound_by_device likewise names that phone.
  EXPECT_EQ(state.network.bound_account, "A");
  // The round the binding starts brings the new account's list.
  ASSERT_TRUE(service_.wait_seen(kDevices, 1));
  EXPECT_EQ(service_.seen(kDevices)[0].headers["authorization"], "Bearer " + kSecret);

  EXPECT_EQ(bind_request("b5"),
            error("b5", "BIND_DENIED",
                  "This computer already belongs to an account. Remove it from that account "
                  "first."));
  // The fifth attempt was refused by the host itself because it already holds a secret, so the
  // service still counts four calls.
  EXPECT_EQ(service_.seen("/v1/host/redeem").size(), 4u);
}

TEST_F(AccountTest, BindingWithTheSameAccountKeepsItsDeviceList) {
  struct Case {
    std::optional<std::string> stored, device;
    bool kept;
  };
  // The remembered list survives only when the stored account equals the device's, and two missing
  // accounts count as equal. No stored account against "A" is a difference, so the list is
  // dropped.
  const Case cases[] = {
      {"A", "A", true},
      {std::nullopt, std::nullopt, true},
      {"A", "B", false},
      {std::nullopt, "A", false},
  };
  // A registry round would replace the list: this one fails.
  service_.respond(kDevices, [](const SeenRequest&) { return Answer::reply(503, ""); });
  service_.respond("/v1/host/redeem", [](const SeenRequest&) {
    return ok({{"hostSecret", kSecret}});
  });
  int n = 0;
  for (const Case& c : cases) {
    // Every case starts its own core, so the prepared state is reset first. Otherwise values from
    // the previous case would carry over.
    network_ = {};
    network_.bound_account = c.stored;
    network_.account_devices = {account_device("listed")};
    devices_ = {stored("phone", 1, c.device)};
    auto core = make_core(false);
    const std::string client = "direct-" + std::to_string(n++);
    // Called directly, with the device's account as an argument, so no phone has to sign in and
    // the account can also be missing. The outcome is read from the stored state.
    core->account().handle_host_bind({client, "b", "qvb_code", "phone", c.device});
    EXPECT_TRUE(eventually([&] { return state_of(*core).network.host_secret.has_value(); }));
    EXPECT_EQ(state_of(*core).network.account_devices.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(state_of(*core).network.bound_account, c.device);
  }
}

TEST_F(AccountTest, AnOrphanedBindingIsGivenUpAndTheUnbindSettledAtTheNextStart) {
  bind("A");
  // The host is bound but devices_ is empty, so no paired device is left to hold the binding.
  // Resuming notices that and gives the binding up.
  auto core = make_core(false);
  core->account().resume_remote_node();
  EXPECT_EQ(state_of(*core).network.host_secret, std::nullopt);
  EXPECT_EQ(state_of(*core).network.pending_unbind, kSecret);
  ASSERT_TRUE(service_.wait_seen("/v1/host/unbind", 1));
  const SeenRequest told = service_.seen("/v1/host/unbind")[0];
  EXPECT_EQ(told.headers.at("authorization"), "Bearer " + kSecret);
  EXPECT_EQ(body_of(told), json({{"hostId", state_of(*core).host.id}}));

  // The next start sends it once more; the account no longer knows the
  // secret, which settles the note.
  service_.respond("/v1/host/unbind", [](const SeenRequest&) {
    // A 401 settles the note just as well as a success would: an account that does not know the
    // secret has nothing left to unbind.
    return Answer::reply(401, R"({"error":"unauthorized"})");
  });
  // Called directly with the noted secret in place of a real restart. Once it returns the note is
  // gone, so no waiting is needed.
  core->account().settle_pending_unbind(kSecret);
  EXPECT_EQ(state_of(*core).network.pending_unbind, std::nullopt);
  // Unbound: no registry call.
  EXPECT_TRUE(service_.seen(kDevices).empty());
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// ---- The account's authority on this computer ----

TEST_F(AccountTest, TheAuthorityRefusedHereLeavesTheKeysAndIsTrustedAgainOnce) {
  install_ca();
  devices_ = {stored("phone", 1)};
  auto core = make_core(false);
  link_->connected_flag = true;
  auto label =
      core->windows().ensure_project_window("work", false, std::nullopt, core::ProjectOrigin::user);
  ASSERT_TRUE(label) << label.error();
  // Counts the "desktop-state" events the window has received so far. The checks compare it with
  // an earlier count, so events from opening the window do not matter.
  auto states = [&] {
    std::size_t n = 0;
    for (const auto& name : link_->events_of(*label)) n += name == "desktop-state";
    return n;
  };
  // The file is read anew on each call, so every check sees what the gate would read at that
  // moment.
  auto keys = [&] {
    std::ifstream in(dir_ / "gate" / "authorized_keys");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Written once up front so that the CA's line is there to begin with. Otherwise its absence
  // after the refusal would prove nothing.
  core->pairing().write_authorized_keys();
  // In an OpenSSH authorized_keys file the "cert-authority" option marks a key as one that signs
  // certificates. Searching with the prefix tells the CA's line from a plain device key.
  const std::string ca_key = "cert-authority " + ca_->public_key;
  ASSERT_NE(keys().find(ca_key), std::string::npos) << keys();

  auto shown = states();
  ASSERT_TRUE(core->remove_account_ca_here());
  EXPECT_FALSE(state_of(*core).account_ca);
  EXPECT_TRUE(state_of(*core).account_ca_refused);
  EXPECT_EQ(keys().find(ca_key), std::string::npos) << "the gate stops trusting it at once";
  EXPECT_NE(keys().find(device_key_line(1)), std::string::npos) << "the phone stays";
  // Exactly one more event: the windows hear of the change once, after a single refusal.
  EXPECT_EQ(states(), shown + 1);
  EXPECT_TRUE(core->snapshot().host.account_ca_refused);

  // Trusting again lifts the refusal; a second time changes nothing and
  // does not even save (the state file cannot be written now).
  shown = states();
  ASSERT_TRUE(core->trust_account_ca_again());
  EXPECT_FALSE(state_of(*core).account_ca_refused);
  EXPECT_EQ(states(), shown + 1);
  fs::remove(dir_ / "state.json");
  // A directory with something in it cannot be replaced by a file, so every save fails from here
  // on. The call below can then succeed only if it does not try to save.
  fs::create_directories(dir_ / "state.json" / "in-the-way");
  EXPECT_TRUE(core->trust_account_ca_again());
  EXPECT_EQ(states(), shown + 1);
  // Refusing while the file cannot be written: the save's error, and
  // neither the keys nor the windows hear of it.
  install_ca();
  // A second core starts with the CA installed and not refused, and it writes the keys while
  // everything still works. The line must be there before the failing attempt.
  auto other = make_core(false);
  other->pairing().write_authorized_keys();
  // remove_all is used because a directory with content may be standing at this path, and
  // fs::remove would not delete that.
  fs::remove_all(dir_ / "state.json");
  fs::create_directories(dir_ / "state.json" / "in-the-way");
  EXPECT_FALSE(other->remove_account_ca_here());
  EXPECT_NE(keys().find(ca_key), std::string::npos);
}

// ---- A removed device's push grant ----

TEST_F(AccountTest, ARemovedDevicesPushGrantIsGivenBackAndOnlyARealFailureIsReported) {
  const std::string grant = "qvg_" + std::string(40, 'g');
  struct Case {
    const char* what;
    std::string grant;
    int status;
    const char* body;
    bool sent;
    bool reported;
  };
  // A 401 means the grant is already void, so the goal is reached and nothing is reported. A 500
  // leaves it open and is reported. The last value has the prefix but not the form of a grant, so
  // no request is made for it.
  const Case cases[] = {
      {"taken back", grant, 200, "{}", true, false},
      {"already void", grant, 401, R"({"error":"unauthorized"})", true, false},
      {"service fails", grant, 500, "", true, true},
      {"not a grant", "qvg_" + std::string(30, '+'), 200, "{}", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_.respond("/v1/push/grant/release",
                     [&](const SeenRequest&) { return Answer::reply(c.status, c.body); });
    // The double keeps its requests across all cases, so each case is judged by how many came in
    // since this point.
    const auto sent_before = service_.seen("/v1/push/grant/release").size();
    devices_ = {stored("phone", 1), stored("tablet", 2)};
    devices_[0].push_grant = c.grant;
    auto core = make_core(false);
    // Capturing starts before the removal and ends only when the background work has finished,
    // because a failed release is reported from there. Ending it earlier could miss the message.
    testing::internal::CaptureStderr();
    // The removal itself succeeds in all four cases. Giving the grant back happens afterwards and
    // cannot hold it up or undo it.
    ASSERT_TRUE(core->pairing().revoke_device("phone"));
    EXPECT_TRUE(eventually([&] { return core->account().account_tasks() == 0; }));
    const std::string err = testing::internal::GetCapturedStderr();
    const auto seen = service_.seen("/v1/push/grant/release");
    ASSERT_EQ(seen.size(), sent_before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(seen.back().method, "POST");
      EXPECT_EQ(seen.back().headers.at("authorization"), "Bearer " + grant);
      EXPECT_EQ(seen.back().body, "{}");
    }
    // The comparison works in both directions: the message must appear when a failure is expected
    // and must be absent otherwise.
    EXPECT_EQ(err.find("quorvane: a removed device's push grant was not given back: ") !=
                  std::string::npos,
              c.reported)
        << err;
  }
}

}  // namespace
}  // namespace core_test
