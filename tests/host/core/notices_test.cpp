// The notice outbox inside a real Core, on the manual clock: delivery to a
// device's clients, the 15 s re-send, acknowledgement, replay, expiry and the
// cap, recalls and withdrawal. Devices here have no push route; pushes are
// push_worker_test.cpp's.
#include "host/core/notices/notices.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/clients.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/store/desktop_store.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

// A device's connection as Core sees it: every text queued to it.
class FakeClient {
 public:
  // The returned client writes back into this object through its send callback, so the test reads
  // here what Core sent to that connection.
  core::RemoteClient client(std::string device_id) {
    core::RemoteClient made;
    made.device_id = std::move(device_id);
    // Parsing happens at send time, so a text that is not valid JSON throws inside the send, not
    // later in the test. The lock is needed because Core may send from its own threads while the
    // test reads, and true reports each text as taken.
    made.send = [this](std::string text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(nlohmann::json::parse(text));
      return true;
    };
    return made;
  }
  // Returns copies made under the lock, in the order sent, so a result stays fixed while further
  // texts arrive. A text without a type counts as having an empty one.
  std::vector<nlohmann::json> of_type(const std::string& type) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& text : texts_) {
      if (text.value("type", "") == type) out.push_back(text);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> texts_;
};

store::StoredDevice stored_device(const std::string& id) {
  store::StoredDevice device;
  device.device.id = id;
  device.device.name = id;
  return device;
}

// Two devices, d1 and d2, are known to the store from the start, but neither has a client until a
// test calls connect(). Notices can therefore be queued for a device that is away.
class Notices : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Set before make_core() below, since the devices have to be in the stored state the Core is
    // built from.
    configure_ = [](core::CoreOptions&, store::StoredState& state) {
      state.devices = {stored_device("d1"), stored_device("d2")};
    };
    core_ = make_core(false);
  }

  // The counter gives two notices of one session different ids: the first two for s1 are n-s1-1
  // and n-s1-2. The creation time comes from the manual clock, so a notice ages only through
  // advance(). One with a body stands for a terminal notice, one without for a completion.
  notice_outbox::PendingNotice notice(const std::string& session,
                                      std::optional<std::string> body = std::nullopt) {
    notice_outbox::PendingNotice made;
    made.notice_id = "n-" + session + "-" + std::to_string(++made_);
    made.session_id = session;
    made.project_id = "work";
    made.title = "make";
    made.started_at = "2026-01-01T00:00:00+00:00";
    made.finished_at = "2026-01-01T00:01:00+00:00";
    made.body = std::move(body);
    made.created_at_ms = clock_->unix_ms();
    return made;
  }
  void connect(const std::string& client_id, FakeClient& client, const std::string& device) {
    core_->remote_clients().add_client(client_id, client.client(device));
  }

  std::shared_ptr<core::Core> core_;
  int made_ = 0;
};

TEST_F(Notices, DeliversThenResendsEveryFifteenSecondsUntilAcknowledged) {
  FakeClient phone;
  connect("c1", phone, "d1");
  const auto queued = notice("s1");
  EXPECT_EQ(core_->notices().queue_device_notices({"d1"}, queued), 1u);
  EXPECT_EQ(core_->notices().flush_notice_outbox(false), 0u) << "a tick never sends a new notice";
  // With true the flush also sends what has never been sent; with false it sends only what is due
  // again.
  EXPECT_EQ(core_->notices().flush_notice_outbox(true), 1u);
  auto sent = phone.of_type("session.completed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["noticeId"], queued.notice_id);
  EXPECT_EQ(sent[0]["sessionId"], "s1");
  EXPECT_FALSE(sent[0].contains("body"));

  // The wait is counted from the last send: at 14,999 ms nothing is due, at 15,000 ms the notice
  // is. That re-send starts a new wait, so the flush straight after it finds nothing.
  clock_->advance(14'999ms);
  EXPECT_EQ(core_->notices().flush_notice_outbox(false), 0u);
  clock_->advance(1ms);
  EXPECT_EQ(core_->notices().flush_notice_outbox(false), 1u) << "15 s after the last send";
  EXPECT_EQ(core_->notices().flush_notice_outbox(false), 0u);

  // An id the outbox does not know is skipped and does not keep the next one in the list from
  // being acknowledged.
  core_->notices().ack_notices("d1", {"unknown", queued.notice_id});
  // Twice the re-send interval, so a notice still queued would surely be due. The total stays at
  // two: the first send and one re-send.
  clock_->advance(30s);
  EXPECT_EQ(core_->notices().flush_notice_outbox(false), 0u);
  EXPECT_TRUE(core_->notices().pending_notices("d1").empty());
  EXPECT_EQ(phone.of_type("session.completed").size(), 2u);
}

// The outbox keeps one notice per session and device. A late acknowledgement of the replaced id
// must not remove the newer notice, which the user may not have seen.
TEST_F(Notices, ANewerNoticeReplacesTheOldAndTheOldIdAcknowledgesNothing) {
  const auto first = notice("s1");
  const auto second = notice("s1", "built");
  core_->notices().queue_device_notices({"d1", "d2"}, first);
  core_->notices().queue_device_notices({"d1", "d2"}, second);
  core_->notices().ack_notices("d1", {first.notice_id});
  for (const char* device : {"d1", "d2"}) {
    auto pending = core_->notices().pending_notices(device);
    ASSERT_EQ(pending.size(), 1u) << device;
    EXPECT_EQ(pending[0].notice_id, second.notice_id);
    EXPECT_EQ(pending[0].body, "built");
    // notice() fills in only the project id, so the name seen here was added on Core's side.
    EXPECT_EQ(pending[0].project_name, "work");
  }
}

TEST_F(Notices, ExpireAfterSixHoursAndKeepTheNewestThirtyTwo) {
  for (int i = 0; i < 33; ++i) {
    core_->notices().queue_device_notices({"d1"}, notice("s" + std::to_string(i)));
    // One millisecond between notices gives each its own creation time, so newest first has just
    // one right order.
    clock_->advance(1ms);
  }
  auto pending = core_->notices().pending_notices("d1");
  ASSERT_EQ(pending.size(), 32u);
  EXPECT_EQ(pending.front().session_id, "s32") << "newest first";
  EXPECT_EQ(pending.back().session_id, "s1") << "the oldest of 33 is gone";

  // The newest was made 1 ms ago: 6 h after it, it alone is left.
  clock_->advance(std::chrono::milliseconds(notice_outbox::kNoticeLifeMs - 1));
  // At this moment s32 is exactly one lifetime old and is kept, while s31 is 1 ms older and gone.
  // A notice expires when its age exceeds the lifetime, not when it reaches it, so one more
  // millisecond ends s32 too.
  pending = core_->notices().pending_notices("d1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].session_id, "s32");
  clock_->advance(1ms);
  EXPECT_TRUE(core_->notices().pending_notices("d1").empty());
}

// The send time belongs to the device's notice, not to the client that received it. After a replay
// to c2 alone, nothing is due for c1 either until 15 s have passed.
TEST_F(Notices, ReplayGoesToTheSigningInClientAndCountsAsASend) {
  FakeClient first;
  FakeClient second;
  connect("c1", first, "d1");
  core_->notices().queue_device_notices({"d1"}, notice("s1"));
  core_->notices().queue_device_notices({"d1"}, notice("s2"));
  connect("c2", second, "d1");
  core_->notices().replay_notices("c2", "d1");
  EXPECT_EQ(second.of_type("session.completed").size(), 2u);
  EXPECT_TRUE(first.of_type("session.completed").empty());
  EXPECT_EQ(core_->notices().flush_notice_outbox(true), 0u) << "sent moments ago";
  clock_->advance(15s);
  // The count is of texts sent, not of notices: two notices times two clients of d1 make four.
  EXPECT_EQ(core_->notices().flush_notice_outbox(false), 4u) << "both notices to both clients";
  // No check follows; a device with nothing queued only has to be accepted without harm.
  core_->notices().replay_notices("c2", "nobody");
}

TEST_F(Notices, ARecallClearsEverywhereAndIsRecordedForEveryDevice) {
  // The recall is checked on both sides, so there is a desktop window as well as a connected
  // client.
  core::TestSeam::with_inner(*core_, [](core::Inner& inner) { inner.windows.bind("w1", "work"); });
  FakeClient phone;
  connect("c1", phone, "d1");
  core_->notices().queue_device_notices({"d1"}, notice("s1"));
  core_->notices().queue_device_notices({"d1"}, notice("s2"));

  core_->notices().recall_session_notices("s1");
  ASSERT_EQ(core_->notices().pending_notices("d1").size(), 1u);
  auto clears = phone.of_type("notice.clear");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]["sessionIds"], nlohmann::json::array({"s1"}));
  auto events = link_->log("event");
  ASSERT_FALSE(events.empty());
  // Only the last event is looked at, since others may have been logged before the recall.
  EXPECT_EQ(events.back().name, "desktop-notice-clear");
  EXPECT_EQ(events.back().payload["sessionIds"], nlohmann::json::array({"s1"}));
  // d2 had no notice and no client, yet the recall is kept for it, so it can learn of it later.
  EXPECT_EQ(core_->notices().recalled_sessions("d2"), std::vector<std::string>{"s1"});

  // A session without notices is still recalled and told.
  clock_->advance(1s);
  // The second that passed makes this recall the newer one, so it is listed before s1.
  core_->notices().recall_session_notices("quiet");
  EXPECT_EQ(phone.of_type("notice.clear").size(), 2u);
  EXPECT_EQ(core_->notices().recalled_sessions("d1"), (std::vector<std::string>{"quiet", "s1"}));
  // Recalls live as long as notices: s1 is now one lifetime and a second old and gone, quiet is
  // exactly one lifetime old and still kept.
  clock_->advance(std::chrono::milliseconds(notice_outbox::kNoticeLifeMs));
  EXPECT_EQ(core_->notices().recalled_sessions("d1"), std::vector<std::string>{"quiet"});
}

TEST_F(Notices, ViewingRecallsOnlyWhatIsQueuedOrUnseen) {
  FakeClient phone;
  connect("c1", phone, "d1");
  core_->notices().recall_viewed_session_notices("s1", false, false);
  EXPECT_TRUE(phone.of_type("notice.clear").empty()) << "nothing queued, nothing unseen";
  core_->notices().queue_device_notices({"d1"}, notice("s1"));
  core_->notices().recall_viewed_session_notices("s1", false, false);
  EXPECT_EQ(phone.of_type("notice.clear").size(), 1u);
  // The recall before this one emptied the queue, so here the flag alone brings about the second
  // clear.
  core_->notices().recall_viewed_session_notices("s1", true, false);
  EXPECT_EQ(phone.of_type("notice.clear").size(), 2u);
}

// The two notices differ only in having a body, and that is what decides which switch withdraws
// them.
TEST_F(Notices, SwitchingTerminalNoticesOffWithdrawsOnlyThose) {
  FakeClient phone;
  connect("c1", phone, "d1");
  core_->notices().queue_device_notices({"d1"}, notice("said", "hello"));
  core_->notices().queue_device_notices({"d1"}, notice("done"));
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::forward_terminal_notices, true).ok());
  EXPECT_TRUE(phone.of_type("notice.clear").empty()) << "switching on recalls nothing";
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::forward_terminal_notices, false).ok());
  auto pending = core_->notices().pending_notices("d1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].session_id, "done");
  EXPECT_EQ(phone.of_type("notice.clear").size(), 1u);
  // Asks directly for the withdrawal the switch has already made. With nothing to withdraw, no
  // empty clear goes out and the count stays at one.
  core_->notices().withdraw_mobile_notices(true);
  EXPECT_EQ(phone.of_type("notice.clear").size(), 1u) << "nothing of that kind is left";
  ASSERT_TRUE(
      core_->switches().set(core::switches::Switch::mobile_completion_notice_enabled, false).ok());
  EXPECT_TRUE(core_->notices().pending_notices("d1").empty());
  // The switch must also have reached the stored settings, not just the outbox.
  EXPECT_FALSE(core::TestSeam::with_inner(*core_, [](core::Inner& inner) {
    return inner.store.state().settings.forward_terminal_notices;
  }));
}

TEST_F(Notices, ACompletionRightAfterATerminalNoticeIsNotRaisedAgain) {
  auto session = core_->spawn_session(request());
  ASSERT_TRUE(session) << session.error();
  const std::string id = session->id;
  // The backslashes are doubled so that the shell's printf makes the escape sequence. The echo of
  // the typed line holds only the plain characters, so just the printed output can raise the
  // notice.
  ASSERT_TRUE(core_->write_input(id, "printf '\\033]9;tests passed\\007'\n"));
  // The shell runs in real time while the manual clock stands still, so the completion below comes
  // 0 ms after the notice by Core's clock.
  ASSERT_TRUE(eventually([&] { return !core_->notices().pending_notices("d1").empty(); }));
  auto pending = core_->notices().pending_notices("d1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].body, "tests passed");
  EXPECT_EQ(pending[0].session_id, id);

  core_->broadcast_completion(id, "work", "make", "2026-01-01T00:00:00+00:00",
                              "2026-01-01T00:01:00+00:00");
  EXPECT_EQ(core_->notices().pending_notices("d1")[0].body, "tests passed")
      << "covered: nothing replaced";
  // Both completions carry the same times, so only the clock's ten seconds make the second one
  // count. It replaces the terminal notice instead of joining it, hence still one pending.
  clock_->advance(10s);
  core_->broadcast_completion(id, "work", "make", "2026-01-01T00:00:00+00:00",
                              "2026-01-01T00:01:00+00:00");
  pending = core_->notices().pending_notices("d1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].body) << "10 s later the completion is news again";
  core_->close_session(id);
}

TEST_F(Notices, TheWatchdogResendsOnItsOwn) {
  // Replaces the fixture's setup before a second Core is built, this one with its periodic threads
  // running. The client is added to it directly, because connect() works on core_.
  configure_ = [](core::CoreOptions& options, store::StoredState& state) {
    options.sweeps = true;
    options.notice_watch = true;
    state.devices = {stored_device("d1")};
  };
  auto core = make_core(false);
  FakeClient phone;
  core->remote_clients().add_client("c1", phone.client("d1"));
  core->notices().queue_device_notices({"d1"}, notice("s1"));
  // The first send is made by hand, since a tick sends only what was sent before.
  EXPECT_EQ(core->notices().flush_notice_outbox(true), 1u);
  // The watchdog waits on the clock before it moves: one that began its wait
  // after the move would wait from there. Counting sleepers would not do: the
  // five sweeps sleep on the same clock, so five sleepers need not include it.
  ASSERT_TRUE(clock_->wait_for_naps_of("notice-watch", 1));
  // One second past the re-send interval. The clock then stands still again, so no third send can
  // come due and the count can settle at two.
  clock_->advance(16s);
  EXPECT_TRUE(eventually([&] { return phone.of_type("session.completed").size() == 2; }));
}

}  // namespace
}  // namespace core_test
