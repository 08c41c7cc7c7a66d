// The outbox's rules on plain maps: what a prune keeps, what a flush finds
// due at which time, and what withdrawal and acknowledgement take away.
#include "host/notice_outbox/notice_outbox.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace notice_outbox {
namespace {

// A fixed time in milliseconds handed to every call that needs one, so no result depends on the
// clock.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The notice id is the session with "n-" before it, so a test can tell whether code matched on the
// id or on the session. Leaving body out gives the kind of notice that has none.
PendingNotice notice(std::string session, std::int64_t created,
                     std::optional<std::string> body = std::nullopt) {
  PendingNotice made;
  made.notice_id = "n-" + session;
  made.session_id = session;
  made.project_id = "p";
  made.title = "make";
  made.body = std::move(body);
  made.created_at_ms = created;
  return made;
}

TEST(Prune, KeepsTheSixHourEdgeAndTheNewestThirtyTwo) {
  DeviceNotices notices;
  // An age of exactly kNoticeLifeMs is kept; one millisecond more is dropped.
  notices["edge"] = notice("edge", kNow - kNoticeLifeMs);
  notices["old"] = notice("old", kNow - kNoticeLifeMs - 1);
  prune_device_outbox(notices, kNow);
  EXPECT_TRUE(notices.count("edge"));
  EXPECT_FALSE(notices.count("old"));

  notices.clear();
  // The ages run from 1000 ms for s0 down to 968 ms for s32, far inside the life, so only the
  // limit on the count can remove one.
  for (int i = 0; i < 33; ++i) {
    notices["s" + std::to_string(i)] = notice("s" + std::to_string(i), kNow - 1000 + i);
  }
  prune_device_outbox(notices, kNow);
  EXPECT_EQ(notices.size(), kPerDevice);
  EXPECT_FALSE(notices.count("s0")) << "the oldest goes";
  EXPECT_TRUE(notices.count("s32"));

  // Recall times follow the same age rule: the edge stays, one millisecond older goes.
  DeviceTimes recalls{{"edge", kNow - kNoticeLifeMs}, {"old", kNow - kNoticeLifeMs - 1}};
  prune_device_recalls(recalls, kNow);
  EXPECT_EQ(recalls, (DeviceTimes{{"edge", kNow - kNoticeLifeMs}}));
}

TEST(Prune, AgesSaturateInsteadOfWrapping) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  // The true difference does not fit in 64 bits, and overflowing a signed subtraction is
  // undefined, so the age stops at the nearest end of the range.
  EXPECT_EQ(age_ms(highest, lowest), highest);
  EXPECT_EQ(age_ms(lowest, highest), lowest);
  DeviceNotices notices{{"ancient", notice("ancient", lowest)},
                        {"future", notice("future", highest)}};
  // The age of "ancient" is past the largest value; wrapped, it would turn negative and look new,
  // so the notice would stay. The age of "future" is negative, which is below the limit, so it is
  // kept.
  prune_device_outbox(notices, kNow);
  EXPECT_FALSE(notices.count("ancient"));
  EXPECT_TRUE(notices.count("future"));
}

TEST(Flush, PushesOnceSendsNewOnlyWhenAskedAndResendsAfterFifteenSeconds) {
  Outbox outbox;
  outbox["phone"]["s"] = notice("s", kNow);
  outbox["away"]["s"] = notice("s", kNow);
  const std::set<std::string> connected{"phone"};

  // A watchdog tick: every push is due, connected or not; nothing new is sent.
  auto plan = plan_flush(outbox, connected, false, kNow);
  // Planning changes the outbox: both pushes count as handed on from here, which the next call
  // relies on.
  EXPECT_EQ(plan.pushes.size(), 2u);
  EXPECT_TRUE(plan.sends.empty());

  // Same time, but new notices are now asked for. Only "phone" is connected, so the notice for
  // "away" is left out of the sends.
  plan = plan_flush(outbox, connected, true, kNow);
  EXPECT_TRUE(plan.pushes.empty()) << "a push is handed on once";
  ASSERT_EQ(plan.sends.size(), 1u);
  EXPECT_EQ(plan.sends[0].first, "phone");

  struct Tick {
    std::int64_t at;
    std::size_t sends;
  };
  // The ticks share one outbox, so their order matters. The first send was at kNow: one
  // millisecond before kResendAfterMs nothing is due, at it one resend goes out, and 2000 ms later
  // nothing, because the resend started the wait again.
  for (const Tick& tick : {Tick{kNow + kResendAfterMs - 1, 0}, Tick{kNow + kResendAfterMs, 1},
                           Tick{kNow + kResendAfterMs + 2000, 0}}) {
    plan = plan_flush(outbox, connected, false, tick.at);
    EXPECT_EQ(plan.sends.size(), tick.sends) << "at +" << tick.at - kNow;
  }
}

TEST(Flush, ARearmedPushWaitsForItsTime) {
  Outbox outbox;
  outbox["phone"]["s"] = notice("s", kNow);
  // Uses up the first push, so that any later one can only come from the rearming.
  ASSERT_EQ(plan_flush(outbox, {}, false, kNow).pushes.size(), 1u);
  rearm_push(outbox["phone"]["s"], kNow + 15'000);
  EXPECT_TRUE(plan_flush(outbox, {}, false, kNow + 14'999).pushes.empty());
  EXPECT_EQ(plan_flush(outbox, {}, false, kNow + 15'000).pushes.size(), 1u);
  // A rearmed push is also handed on just once.
  EXPECT_TRUE(plan_flush(outbox, {}, false, kNow + 16'000).pushes.empty());
}

TEST(Flush, DropsDevicesLeftEmpty) {
  Outbox outbox;
  // One millisecond past its life, the notice is pruned by the flush itself, and the device's
  // entry goes with its last notice.
  outbox["phone"]["s"] = notice("s", kNow - kNoticeLifeMs - 1);
  (void)plan_flush(outbox, {"phone"}, true, kNow);
  EXPECT_TRUE(outbox.empty());
}

TEST(Withdraw, TakesOnlyTheKindAsked) {
  Outbox outbox;
  // The kind is told by the body: "done" has none, "said" and "said2" have one.
  outbox["a"]["done"] = notice("done", kNow);
  outbox["a"]["said"] = notice("said", kNow, "hello");
  outbox["b"]["said2"] = notice("said2", kNow, "hi");
  // True asks for notices with a body. The result names sessions, "said" and not "n-said". Device
  // "b" loses its only notice and so its entry, which leaves one device.
  EXPECT_EQ(take_notices_of_kind(outbox, true), (std::set<std::string>{"said", "said2"}));
  EXPECT_EQ(outbox.size(), 1u);
  EXPECT_TRUE(outbox["a"].count("done"));
  EXPECT_TRUE(take_notices_of_kind(outbox, true).empty());
}

TEST(Ack, RemovesByNoticeIdOnly) {
  DeviceNotices notices{{"s", notice("s", kNow)}, {"t", notice("t", kNow)}};
  // An id that matches no notice, such as "nothing", is passed over.
  retain_unacked(notices, {"n-s", "nothing"});
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices.count("t"));
  retain_unacked(notices, {"s"});  // a session id is no notice id
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
}  // namespace notice_outbox
