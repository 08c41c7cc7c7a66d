// How the relay's answers become outcomes and reports, and what the worker
// does after each: its pause on rate limits and the hook that follows.
#include "host/push/outcome.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host/push/worker_state.hpp"

namespace push {
namespace {

// Feeds fixed relay answers to the two mapping functions and compares whole verdicts, outcome and
// report text together, then drives the worker's state through settle. The state keeps a failure
// count and the time a pause ends. Rate limits raise the count and move the pause, a plain failure
// touches neither, and the remaining outcomes set the count back to 0. Time is passed in as a
// plain number, so no test waits for a clock.
RelayAnswer reply(std::string word) {
  return RelayReply{std::move(word)};
}
RelayAnswer error(RelayError::Kind kind, std::string text) {
  return RelayError{kind, std::move(text)};
}

// Each answer goes through both routes' functions. They part in one row: an unauthorized error is
// a reported failure on the token route, but on the grant route it means the grant is revoked and
// carries no report text.
TEST(PushOutcome, AnswersMapToOutcomesAndReports) {
  using K = RelayError::Kind;
  struct Case {
    RelayAnswer answer;
    Verdict token_route;
    Verdict grant_route;
  };
  // The relay's word is matched with its case: "Delivered" is not "delivered" and becomes a
  // failure that quotes the word. A line feed inside an unknown word reaches the report as a
  // backslash and an n, so the report stays on one line.
  const Case cases[] = {
      {reply("delivered"), {PushOutcome::delivered, {}}, {PushOutcome::delivered, {}}},
      {reply("unregistered"), {PushOutcome::unregistered, {}}, {PushOutcome::unregistered, {}}},
      {reply("dropped"), {PushOutcome::dropped, {}}, {PushOutcome::dropped, {}}},
      {reply("Delivered"),
       {PushOutcome::failed, "the control plane answered a push with \"Delivered\""},
       {PushOutcome::failed, "the control plane answered a push with \"Delivered\""}},
      {reply("queued\n[host] forged"),
       {PushOutcome::failed, "the control plane answered a push with \"queued\\n[host] forged\""},
       {PushOutcome::failed, "the control plane answered a push with \"queued\\n[host] forged\""}},
      {error(K::rate_limited, "slow down"),
       {PushOutcome::rate_limited, "a push was not sent: slow down"},
       {PushOutcome::rate_limited, "a push was not sent: slow down"}},
      {error(K::unauthorized, "not allowed"),
       {PushOutcome::failed, "a push was not sent: not allowed"},
       {PushOutcome::revoked, {}}},
      {error(K::other, "the control plane could not be reached"),
       {PushOutcome::failed, "a push was not sent: the control plane could not be reached"},
       {PushOutcome::failed, "a push was not sent: the control plane could not be reached"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of(c.answer), c.token_route);
    EXPECT_EQ(grant_outcome_of(c.answer), c.grant_route);
  }
}

TEST(PushOutcome, NamesAsLogged) {
  EXPECT_EQ(outcome_name(PushOutcome::delivered), "Delivered");
  EXPECT_EQ(outcome_name(PushOutcome::unregistered), "Unregistered");
  EXPECT_EQ(outcome_name(PushOutcome::dropped), "Dropped");
  EXPECT_EQ(outcome_name(PushOutcome::revoked), "Revoked");
  EXPECT_EQ(outcome_name(PushOutcome::failed), "Failed");
  EXPECT_EQ(outcome_name(PushOutcome::rate_limited), "RateLimited");
}

TEST(PushOutcome, QuotedDebugEscapesWhatALogLineMustNotCarry) {
  struct Case {
    std::string_view word;
    std::string_view quoted;
  };
  // The string_view with an explicit length of 4 is needed for the row that ends in a zero byte;
  // built from the bare literal, the view would stop before that byte.
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x1b[2J\x7f", R"("\u{1b}[2J\u{7f}")"},
      {"\xc2\x85 \xe2\x80\xa8 \xe2\x80\xae \xef\xbb\xbf", R"("\u{85} \u{2028} \u{202e} \u{feff}")"},
      {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_debug(c.word), c.quoted);
}

// The argument is the number of earlier failures, so 0 gives the first delay. Four earlier
// failures give 15'000 * 16 = 240'000; five would give 480'000 and are held at 300'000.
TEST(PushWorker, RetryDelayDoublesFrom15SecondsUpTo300) {
  const std::uint64_t expected[] = {15'000, 30'000, 60'000, 120'000, 240'000, 300'000, 300'000};
  for (std::uint32_t earlier = 0; earlier < std::size(expected); ++earlier) {
    EXPECT_EQ(retry_delay_ms(earlier), expected[earlier]) << earlier;
  }
  EXPECT_EQ(retry_delay_ms(8), 300'000u);
  // Shifting a 64-bit value by 64 places or more is undefined in C++, so the cap must also hold
  // for counts where plain doubling no longer works.
  EXPECT_EQ(retry_delay_ms(64), 300'000u);
  EXPECT_EQ(retry_delay_ms(std::numeric_limits<std::uint32_t>::max()), 300'000u);
}

TEST(PushWorker, SixRateLimitsInARowPauseLongerEachTime) {
  PushWorkerState state;
  std::uint64_t now = 1'000'000;
  EXPECT_FALSE(state.paused(now));
  // The delay is taken from the count as it stood before the call: the first rate limit finds 0
  // failures and pauses for 15'000, the sixth finds 5 and pauses for 300'000.
  for (std::uint64_t pause : {15'000, 30'000, 60'000, 120'000, 240'000, 300'000}) {
    EXPECT_EQ(state.settle(PushOutcome::rate_limited, PushVia::Kind::token, now),
              FollowUp::note_failed);
    EXPECT_EQ(state.paused_until, now + pause);
    // The pause excludes its end. In the first round paused_until is 1'015'000: the state is
    // paused at 1'014'999 and free at 1'015'000.
    EXPECT_TRUE(state.paused(now + pause - 1));
    EXPECT_FALSE(state.paused(now + pause));
    // Moves the clock to the exact end of the pause, so the next rate limit comes as soon as a
    // push could go out again.
    now += pause;
  }
  EXPECT_EQ(state.failures, 6u);

  // A plain failure neither ends the run nor moves the pause.
  std::uint64_t until = state.paused_until;
  EXPECT_EQ(state.settle(PushOutcome::failed, PushVia::Kind::grant, now), FollowUp::note_failed);
  EXPECT_EQ(state.failures, 6u);
  EXPECT_EQ(state.paused_until, until);

  // A definite answer ends the run; the pause already set stays.
  EXPECT_EQ(state.settle(PushOutcome::dropped, PushVia::Kind::grant, now), FollowUp::none);
  EXPECT_EQ(state.failures, 0u);
  EXPECT_EQ(state.paused_until, until);
  // With the count back at 0 the next pause is the shortest one again. The clock stands at
  // 1'765'000 here, so paused_until becomes 1'780'000.
  state.settle(PushOutcome::rate_limited, PushVia::Kind::token, now);
  EXPECT_EQ(state.paused_until, now + 15'000);
}

// The count has to stay at its maximum. If it wrapped to 0, the rate limit after that would pause
// for 15 seconds instead of 300.
TEST(PushWorker, FailureCountSaturates) {
  PushWorkerState state;
  state.failures = std::numeric_limits<std::uint32_t>::max();
  state.settle(PushOutcome::rate_limited, PushVia::Kind::token, 5);
  EXPECT_EQ(state.failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(state.paused_until, 5u + 300'000u);
}

TEST(PushWorker, EachOutcomeHasItsFollowUpByRoute) {
  using V = PushVia::Kind;
  struct Case {
    PushOutcome outcome;
    FollowUp token;
    FollowUp grant;
    // True where settle must set the failure count back to 0.
    bool ends_run;
  };
  const Case cases[] = {
      {PushOutcome::delivered, FollowUp::none, FollowUp::none, true},
      {PushOutcome::dropped, FollowUp::none, FollowUp::none, true},
      {PushOutcome::unregistered, FollowUp::clear_dead_token, FollowUp::none, true},
      {PushOutcome::revoked, FollowUp::none, FollowUp::note_refused_grant, true},
      {PushOutcome::failed, FollowUp::note_failed, FollowUp::note_failed, false},
      {PushOutcome::rate_limited, FollowUp::note_failed, FollowUp::note_failed, false},
  };
  for (const Case& c : cases) {
    for (V route : {V::token, V::grant}) {
      // Starts with no pause and 3 failures, so that both a reset of the count and a newly set
      // pause can be seen. A fresh state for each route keeps one case from affecting the next.
      PushWorkerState state{0, 3};
      EXPECT_EQ(state.settle(c.outcome, route, 100), route == V::token ? c.token : c.grant)
          << outcome_name(c.outcome);
      EXPECT_EQ(state.failures == 0, c.ends_run) << outcome_name(c.outcome);
      // No outcome but a rate limit may set a pause; a plain failure leaves paused_until at 0.
      EXPECT_EQ(state.paused_until != 0, c.outcome == PushOutcome::rate_limited);
    }
  }
}

}  // namespace
}  // namespace push
