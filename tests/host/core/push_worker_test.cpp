// The push worker for real: notices flushed from Core's outbox are sealed,
// posted over HTTPS to a relay double on loopback and opened there by an
// independent implementation (Python's cryptography). The relay's answers
// drive retries, the pause and grant refusal on the manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "core_fixture.hpp"
#include "host/core/clients.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/viewers/viewers.hpp"
#include "relay_double.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

// Has the same shape as the fresh grant in the refusal test, which repeats 'h' instead of 'g', so
// there the two differ in value alone.
const std::string kGrant = "qvg_" + std::string(40, 'g');

// Gives each test three devices that differ in their route to the relay. A test that needs the
// host secret sets secret_ before make_core, because the configure_ callback copies it into the
// stored state when it runs.
class Push : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Constructing the double forks a Python process and blocks until its port file appears, for
    // up to 60 seconds. It has to come before the environment and configure_, which both take
    // values from it.
    relay_.emplace(dir_ / "relay");
    ASSERT_TRUE(relay_->up()) << "the relay double did not start";
    ::setenv("QUORVANE_ACCOUNT_URL", relay_->base().c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    // Captures this, so relay_ and secret_ are read when the callback runs and not when it is
    // assigned here.
    configure_ = [this](core::CoreOptions& options, store::StoredState& state) {
      options.account_ca_file = relay_->cert();
      state.network.host_secret = secret_;
      for (const char* id : {"phone", "tablet", "laptop"}) {
        store::StoredDevice device;
        device.device.id = id;
        device.device.name = id;
        // Each device has a key of its own, so the "device" that the relay reports for an opened
        // envelope shows whose key the worker sealed it with.
        device.push_seal_key = relay_->seal_key(id);
        state.devices.push_back(device);
      }
      state.devices[0].push_token = "tok-phone";  // phone: grant route
      state.devices[0].push_grant = kGrant;
      state.devices[1].push_token = "tok-tablet";  // tablet: token route; laptop: none
    };
  }
  // The base fixture is torn down while the relay still runs; the reset afterwards sends the
  // Python process SIGTERM and reaps it.
  void TearDown() override {
    CoreTest::TearDown();
    ::unsetenv("QUORVANE_ACCOUNT_URL");
    relay_.reset();
  }

  // The notice id follows from the session ("s1" gives "n-s1"), and the creation time comes from
  // the manual clock, so retry times can be compared exactly.
  notice_outbox::PendingNotice notice(const std::string& session, std::string title = "make",
                                      std::optional<std::string> body = std::nullopt) {
    notice_outbox::PendingNotice made;
    made.notice_id = "n-" + session;
    made.session_id = session;
    made.project_id = "work";
    made.title = std::move(title);
    made.started_at = "2026-01-01T00:00:00+00:00";
    made.finished_at = "2026-01-01T00:01:00+00:00";
    made.body = std::move(body);
    made.created_at_ms = clock_->unix_ms();
    return made;
  }
  // Waits until the worker handed the notice back for a later push.
  bool handed_back(core::Core& core, const std::string& device, const std::string& session,
                   std::uint32_t attempts) {
    // The attempt count tells the hand-backs apart: 1 after a first failure, 2 after the second, 0
    // when the pause returned a notice that was never sent.
    return eventually([&] {
      auto queued = core.notices().queued_notice(device, session);
      return queued && !queued->pushed_at_ms && queued->push_attempts == attempts;
    });
  }
  // Returns a copy made inside with_inner, so the caller can inspect it while the worker goes on
  // changing the store. An unknown id gives nullopt.
  std::optional<store::StoredDevice> stored(core::Core& core, const std::string& id) {
    return core::TestSeam::with_inner(
        core, [&](core::Inner& inner) -> std::optional<store::StoredDevice> {
          for (const auto& device : inner.store.state().devices) {
            if (device.device.id == id) return device;
          }
          return std::nullopt;
        });
  }

  std::optional<RelayDouble> relay_;
  std::optional<std::string> secret_;
};

// 256 two-byte characters and 1,024 characters of three and four bytes.
std::string long_title() {
  // Comes to 512 bytes, small enough to survive whole beside a shortened body.
  std::string title;
  for (int i = 0; i < 256; ++i) title += "\xc3\xa9";  // é
  return title;
}
std::string long_body() {
  std::string body;
  // Each round adds 3 + 4 bytes, so the body is 512 * 7 = 3,584 bytes. That alone is over the
  // 2,800 allowed for the whole plaintext, which forces a cut.
  for (int i = 0; i < 512; ++i) body += "\xe2\x82\xac\xf0\x9f\x98\x80";  // € 😀
  return body;
}

TEST_F(Push, ASealedNoticeOpensForItsDeviceAloneTrimmedToTheBudget) {
  auto core = make_core(false);
  const std::string title = long_title();
  const std::string body = long_body();
  core->notices().queue_device_notices({"phone"}, notice("s1", title, body));
  core->notices().flush_notice_outbox(true);
  auto requests = relay_->wait_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["path"], "/api/v1/push/send");
  EXPECT_EQ(request["authorization"], "Bearer " + kGrant);
  EXPECT_EQ(request["cache"], "no-store");
  EXPECT_TRUE(request["client"].get<std::string>().starts_with("desktop/"));
  EXPECT_EQ(request["body"]["collapseKey"], "session:s1");
  EXPECT_EQ(request["body"]["priority"], "high");
  const auto& opened = request["opened"];
  ASSERT_EQ(opened.value("device", ""), "phone") << request.dump();
  EXPECT_EQ(opened["v"], "1");
  EXPECT_TRUE(opened["k_matches"]);
  EXPECT_FALSE(opened["outsider_opened"]);
  EXPECT_FALSE(opened.contains("plain_error")) << opened.dump();
  // The widest character has four bytes, so stepping back to a character boundary gives up at most
  // three bytes beyond the excess. The lower bound leaves room for that but catches a body cut by
  // a coarse step.
  EXPECT_LE(opened["plain_bytes"].get<int>(), 2800);
  EXPECT_GT(opened["plain_bytes"].get<int>(), 2790) << "cut by the excess, not more";
  const auto& plain = opened["plain"];
  EXPECT_EQ(plain["kind"], "notice");
  // The title arrives whole: the body alone pays for the excess.
  EXPECT_EQ(plain["title"], title);
  const std::string got = plain["body"];
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), body.size());
  // A plain prefix means that the cut came off the end and that no ellipsis or other mark was
  // added.
  EXPECT_TRUE(body.starts_with(got));
  EXPECT_EQ(plain["projectName"], "work");
  EXPECT_EQ(plain["noticeId"], "n-s1");
  EXPECT_TRUE(plain.contains("hostId") && plain.contains("hostName"));
}

TEST_F(Push, OneCompletionGivesOneRelayCallAndItsRecallOneClear) {
  auto core = make_core(false);
  // Only the phone can cause a request here: secret_ is unset, so the tablet's token route fails
  // before posting, and the laptop has no token at all.
  core->broadcast_completion("s9", "work", "make", "2026-01-01T00:00:00+00:00",
                             "2026-01-01T00:01:02+00:00");
  ASSERT_EQ(relay_->wait_requests(1).size(), 1u);
  // Watchdog ticks long after: nothing is pushed again.
  for (int i = 0; i < 3; ++i) {
    // Three steps make 60 seconds, well past the 15 second delay of a first retry, so a notice
    // wrongly left as unsent would go out again.
    clock_->advance(20s);
    core->notices().flush_notice_outbox(false);
  }
  // The recall is a marker too: the worker takes requests in order, so
  // anything pushed before it arrives before it.
  core->notices().recall_session_notices("s9");
  auto requests = relay_->wait_requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["opened"]["plain"]["kind"], "notice");
  const auto& clear = requests[1];
  EXPECT_EQ(clear["body"]["priority"], "normal");
  // The clear carries the same collapse key as the notice it recalls, though its priority is
  // lower.
  EXPECT_EQ(clear["body"]["collapseKey"], "session:s9");
  EXPECT_EQ(clear["opened"]["device"], "phone");
  const auto& plain = clear["opened"]["plain"];
  EXPECT_EQ(plain["kind"], "clear");
  EXPECT_EQ(plain["sessionId"], "s9");
  EXPECT_FALSE(plain.contains("noticeId") || plain.contains("title") || plain.contains("hostName"));
  EXPECT_TRUE(plain.contains("hostId"));

  // Recalled once, the pair is forgotten: a second recall pushes nothing.
  core->notices().recall_session_notices("s9");
  // Absence is shown by order instead of by waiting: had the second recall pushed a clear, that
  // would be the third request and not the marker.
  core->notices().queue_device_notices({"phone"}, notice("marker"));
  core->notices().flush_notice_outbox(true);
  requests = relay_->wait_requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["opened"]["plain"]["sessionId"], "marker");
}

TEST_F(Push, ABellAndAKeystrokeWakeNoPhone) {
  auto core = make_core(false);
  auto session = core->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  const std::string id = session->id;
  // The doubled backslash leaves \a for the shell's printf to expand. The typed line holds no BEL
  // itself; it comes with the command's output.
  ASSERT_TRUE(core->write_input(id, "printf 'ring\\a\\n'\n"));
  // The flag has to be up before the keystroke and the viewing below, or there would be no
  // attention for them to act on and the test would pass for nothing.
  ASSERT_TRUE(eventually([&] {
    return core::TestSeam::with_inner(
        *core, [&](core::Inner& inner) { return inner.sessions->at(id).attention; });
  }));
  core->viewers().write_desktop_session("w1", id, "x", std::nullopt);
  core->notices().mark_session_viewed(id);
  core->notices().queue_device_notices({"phone"}, notice("marker"));
  core->notices().flush_notice_outbox(true);
  auto requests = relay_->wait_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["opened"]["plain"]["kind"], "notice")
      << "no clear push went before the marker";
  core->close_session(id);
}

TEST_F(Push, TheTokenRouteCarriesTheHostSecretAndADeadTokenIsCleared) {
  secret_ = "host-secret";
  auto core = make_core(false);
  // The answer is queued before the flush, since the worker may post at once. The HTTP status is a
  // success; the result in the body is what declares the token dead.
  relay_->queue(nlohmann::json::array({{{"status", 200}, {"body", {{"result", "unregistered"}}}}}));
  core->notices().queue_device_notices({"tablet"}, notice("s1"));
  core->notices().flush_notice_outbox(true);
  auto requests = relay_->wait_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/v1/host/push");
  EXPECT_EQ(requests[0]["authorization"], "Bearer host-secret");
  const auto& body = requests[0]["body"];
  EXPECT_EQ(body["deviceId"], "tablet");
  EXPECT_EQ(body["token"], "tok-tablet");
  EXPECT_EQ(body["hostId"], core->stored_host().id);
  EXPECT_EQ(requests[0]["opened"]["device"], "tablet");
  // The relay can log the request before the worker has dealt with the answer, so the token's
  // removal is waited for.
  EXPECT_TRUE(eventually([&] { return !stored(*core, "tablet")->push_token; }));
}

// Timeline: the 500 at start sets the retry for start + 15 s; that retry meets the 429, which sets
// the next for 30 s later and also pauses the whole worker for 15 s.
TEST_F(Push, FailuresComeBackLaterAndARateLimitPausesTheWorker) {
  auto core = make_core(false);
  relay_->queue(nlohmann::json::array({{{"status", 500}, {"body", {{"error", "boom"}}}},
                                       {{"status", 429}, {"body", {{"error", "slow_down"}}}}}));
  const std::int64_t start = clock_->unix_ms();
  core->notices().queue_device_notices({"phone"}, notice("s1"));
  core->notices().flush_notice_outbox(true);
  ASSERT_TRUE(handed_back(*core, "phone", "s1", 1));
  EXPECT_EQ(core->notices().queued_notice("phone", "s1")->push_after_ms, start + 15'000);

  // One millisecond short of the retry time: the flush must leave the notice queued, with its
  // push_after_ms still set.
  clock_->advance(14'999ms);
  core->notices().flush_notice_outbox(false);
  EXPECT_TRUE(core->notices().queued_notice("phone", "s1")->push_after_ms) << "not yet";
  EXPECT_FALSE(core->notices().queued_notice("phone", "s1")->pushed_at_ms);
  clock_->advance(1ms);
  core->notices().flush_notice_outbox(false);
  ASSERT_TRUE(handed_back(*core, "phone", "s1", 2)) << "the 429";
  const std::int64_t limited = clock_->unix_ms();
  EXPECT_EQ(core->notices().queued_notice("phone", "s1")->push_after_ms, limited + 30'000);
  EXPECT_EQ(relay_->requests().size(), 2u);

  // Paused for 15 s: a new push is handed back unsent until then.
  core->notices().queue_device_notices({"phone"}, notice("s2"));
  core->notices().flush_notice_outbox(true);
  // Attempts stay at 0, so waiting out the pause does not count as a failed try and does not
  // lengthen the notice's later delays.
  ASSERT_TRUE(handed_back(*core, "phone", "s2", 0));
  EXPECT_EQ(core->notices().queued_notice("phone", "s2")->push_after_ms, limited + 15'000);
  EXPECT_EQ(relay_->requests().size(), 2u);

  // Reaches limited + 15 s, where the pause ends and s2 falls due. s1 waits until limited + 30 s,
  // so the third request can only be s2.
  clock_->advance(15s);
  core->notices().flush_notice_outbox(false);
  auto requests = relay_->wait_requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["opened"]["plain"]["sessionId"], "s2");
}

TEST_F(Push, WithoutTheHostSecretTheTokenRouteFailsWithoutARequest) {
  auto core = make_core(false);
  const std::int64_t start = clock_->unix_ms();
  core->notices().queue_device_notices({"tablet"}, notice("s1"));
  core->notices().flush_notice_outbox(true);
  // A missing secret counts as a failed attempt and gets the same first delay of 15 seconds as an
  // error answer from the relay.
  ASSERT_TRUE(handed_back(*core, "tablet", "s1", 1));
  EXPECT_EQ(core->notices().queued_notice("tablet", "s1")->push_after_ms, start + 15'000);
  // A recall push that fails changes nothing in the outbox.
  core->notices().recall_session_notices("s1");
  core->notices().queue_device_notices({"phone"}, notice("marker"));
  core->notices().flush_notice_outbox(true);
  auto requests = relay_->wait_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["opened"]["plain"]["sessionId"], "marker");
}

TEST_F(Push, OnlyAnUncompressedPointIsKeptAsASealKey) {
  auto core = make_core(false);
  const std::string good = stored(*core, "laptop")->push_seal_key.value();
  const std::string short_key = std::string(86, 'A') + "==";          // 64 bytes
  // 'A' is 000000 and 'w' is 110000 in base64, so the first byte is 00000011. The length is right,
  // but an uncompressed point starts with 0x04.
  const std::string not_a_point = "Aw" + std::string(85, 'A') + "=";  // 65 bytes, 0x03 first
  for (const auto& key : {short_key, not_a_point, std::string("not base64!")}) {
    // A bad key does not fail the registration: the call still returns true and the key stored
    // earlier stays in place.
    EXPECT_TRUE(core->pushes().store_push_token("laptop", "tok", key, std::nullopt));
    EXPECT_EQ(stored(*core, "laptop")->push_seal_key, good) << key;
  }
}

TEST_F(Push, ARefusedGrantIsDroppedAndRefusedAgain) {
  auto core = make_core(false);
  relay_->queue(nlohmann::json::array({{{"status", 401}, {"body", {{"error", "unauthorized"}}}}}));
  core->notices().queue_device_notices({"phone"}, notice("s1"));
  core->notices().flush_notice_outbox(true);
  ASSERT_EQ(relay_->wait_requests(1).size(), 1u);
  ASSERT_TRUE(eventually([&] { return !stored(*core, "phone")->push_grant; }));
  // The refusal is looked up by the grant's value without a device, and it outlasts the grant's
  // removal from the phone.
  EXPECT_TRUE(core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { return inner.store.push_grant_refused(kGrant); }));

  // The token is unchanged, so the refused grant is what makes this registration return false.
  EXPECT_FALSE(core->pushes().store_push_token("phone", "tok-phone", std::nullopt, kGrant));
  EXPECT_FALSE(stored(*core, "phone")->push_grant);
  const std::string fresh = "qvg_" + std::string(40, 'h');
  EXPECT_TRUE(core->pushes().store_push_token("phone", "tok-phone", std::nullopt, fresh));
  EXPECT_EQ(stored(*core, "phone")->push_grant, fresh);
  // A registration without a token keeps no grant either.
  EXPECT_TRUE(core->pushes().store_push_token("phone", std::nullopt, std::nullopt, fresh));
  EXPECT_FALSE(stored(*core, "phone")->push_grant);
  EXPECT_FALSE(stored(*core, "phone")->push_token);
}

TEST_F(Push, ANoticeWithoutARouteGoesOverTheSocketOnlyAfterRegistration) {
  secret_ = "host-secret";
  auto core = make_core(false);
  std::vector<std::string> texts;
  std::mutex mutex;
  core::RemoteClient client;
  client.device_id = "laptop";
  client.send = [&](std::string text) {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(text));
    return true;
  };
  core->notices().queue_device_notices({"laptop"}, notice("s1"));
  core->notices().flush_notice_outbox(false);  // a tick: no route, marked as pushed
  core->remote_clients().add_client("c1", client);
  EXPECT_TRUE(core->pushes().store_push_token("laptop", "tok-laptop",
                                              "  " + relay_->seal_key("laptop"), std::nullopt));
  {
    std::lock_guard lock(mutex);
    // Read without waiting: the socket message has to be sent by the time store_push_token
    // returns.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(texts[0])["type"], "session.completed");
  }
  core->notices().queue_device_notices({"laptop"}, notice("marker"));
  core->notices().flush_notice_outbox(true);
  auto requests = relay_->wait_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  // The laptop now has a token and the host a secret, yet the marker is the first request: s1 went
  // over the socket and was not pushed as well.
  EXPECT_EQ(requests[0]["opened"]["plain"]["sessionId"], "marker");
  // The send callback holds references to texts and mutex, which are destroyed before core as the
  // test ends, so the client has to be removed first.
  core->remote_clients().remove_client("c1");
}

}  // namespace
}  // namespace core_test
