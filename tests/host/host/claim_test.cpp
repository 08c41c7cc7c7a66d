// The ownership claim: each decision from a table of situations, and the
// whole claim against owner doubles on a manual clock (retries 250 ms apart,
// 20 s for an owner asked to leave, then the kill, and the give-up after
// more than 44 s), with its log lines.
#include "host/host/claim.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "host/host/claim_world.hpp"

namespace claim_test {
namespace {

using namespace std::chrono_literals;
using claim_test::ScriptedWorld;
using host::ClaimMemory;
using host::Decision;
using host::Owner;
using host::Probe;
using host::StartKind;
using Kind = Decision::Kind;

// The fields are pid, same_session and legacy_ui. In an interactive start only the first of these
// owners is left be; the other two are asked to leave.
constexpr Owner headless_here{812, true, false};
constexpr Owner desktop_here{812, true, true};
constexpr Owner elsewhere{812, false, false};

// `elapsed` counts whole seconds since the claim began. `memory` holds the pid that was asked to
// leave, then the pid that was killed; either may be empty.
struct Case {
  const char* what;
  StartKind kind;
  Probe probe;
  std::int64_t elapsed;
  ClaimMemory memory;
  Decision expected;
};

// The rows show which rule wins when several apply. A replacing start that asked pid 812 ends it
// at 20 s, but at 45 s the give-up comes first and the start runs unowned. An ordinary start
// facing a headless host of its own session gives up even at 50 s, because that answer goes ahead
// of the time limit.
TEST(ClaimDecision, FollowsTheRulesForEachSituation) {
  constexpr auto ordinary = StartKind::interactive;
  constexpr auto embedding = StartKind::com_embedding;
  constexpr auto service = StartKind::service;
  constexpr auto replacing = StartKind::replace;
  // Memory counts only for the pid it names: with 812 asked and killed, an owner 900 at 21 s is
  // asked to leave first instead of being killed at once.
  constexpr Owner other_pid{900, true, true};
  // clang-format off
  const Case cases[] = {
      {"bound", ordinary, {true, {}}, 0, {}, {Kind::own}},
      {"bound late", embedding, {true, {}}, 99, {}, {Kind::own}},
      {"embedding held", embedding, {false, headless_here}, 0, {}, {Kind::run_unowned}},
      {"same session", ordinary, {false, headless_here}, 0, {}, {Kind::give_up}},
      {"same session, late", ordinary, {false, headless_here}, 50, {}, {Kind::give_up}},
      {"service asks", service, {false, headless_here}, 3, {}, {Kind::ask_to_leave, 812}},
      {"replacing asks", replacing, {false, headless_here}, 0, {}, {Kind::ask_to_leave, 812}},
      {"replacing ends it", replacing, {false, headless_here}, 20, {812, {}},
       {Kind::terminate, 812}},
      {"replacing, past 44 s", replacing, {false, headless_here}, 45, {812, 812},
       {Kind::run_unowned}},
      {"desktop owner", ordinary, {false, desktop_here}, 0, {}, {Kind::ask_to_leave, 812}},
      {"other session", ordinary, {false, elsewhere}, 0, {}, {Kind::ask_to_leave, 812}},
      {"silent", ordinary, {false, {}}, 44, {}, {Kind::retry}},
      {"silent past 44 s", ordinary, {false, {}}, 45, {}, {Kind::run_unowned}},
      {"service silent past 44 s", service, {false, {}}, 45, {}, {Kind::run_unowned}},
      {"asked, there", ordinary, {false, desktop_here}, 20, {812, {}}, {Kind::terminate, 812}},
      {"killed, still there", ordinary, {false, desktop_here}, 21, {812, 812}, {Kind::retry}},
      {"another pid", ordinary, {false, other_pid}, 21, {812, 812}, {Kind::ask_to_leave, 900}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The decision is checked from its arguments alone, with no world or clock, so a row can be
    // added anywhere in the table.
    EXPECT_EQ(host::decide(c.kind, c.probe, c.elapsed, c.memory), c.expected) << c.what;
  }
}

// These texts end up in the claim's log lines, which the tests below compare word for word, so a
// changed form breaks those too.
TEST(ClaimDecision, DebugFormsNameEveryPart) {
  EXPECT_EQ(host::debug_text(Probe{false, headless_here}),
            "Held { owner: Some(Owner { pid: 812, same_session: true, legacy_ui: false }) }");
  EXPECT_EQ(host::debug_text(Probe{false, {}}), "Held { owner: None }");
  EXPECT_EQ(host::debug_text(Probe{true, {}}), "Claimed");
  EXPECT_EQ(host::debug_text(Decision{Kind::ask_to_leave, 7}), "AskToLeave { pid: 7 }");
  EXPECT_EQ(host::debug_text(Decision{Kind::terminate, 7}), "Terminate { pid: 7 }");
  EXPECT_EQ(host::debug_text(Decision{Kind::run_unowned}), "RunUnowned");
  EXPECT_EQ(host::debug_text(StartKind::com_embedding), "ComEmbedding");
  EXPECT_EQ(host::debug_text(StartKind::replace), "Replace");
}

// To kill(2), -1 means every process the caller may signal and 0 means its own process group, so
// neither may pass as a pid. Pid 1 is init, and this process must not end itself. Pid 2 is only
// checked here, not signalled.
TEST(ClaimKill, OnlyARealOtherProcess) {
  EXPECT_FALSE(host::may_kill(-1));
  EXPECT_FALSE(host::may_kill(0));
  EXPECT_FALSE(host::may_kill(1));
  EXPECT_FALSE(host::may_kill(::getpid()));
  EXPECT_TRUE(host::may_kill(2));
  // `end_process` has to refuse by itself as well: a signal to pid 0 or to this process would hit
  // the test run.
  EXPECT_FALSE(host::end_process(0));
  EXPECT_FALSE(host::end_process(::getpid()));
}

// Googletest builds a new fixture for each test, so script, clock and log start fresh. The runtime
// directory is declared first and so is destroyed last, after the world; a claim held in a test's
// local result is gone before either.
class Claim : public ::testing::Test {
 protected:
  test_support::TempRuntime runtime_;
  ScriptedWorld world_;

  // Runs the whole claim on the scripted clock and returns only once it is settled, so a test must
  // set up `world_` before calling. The result holds a bound claim, an error, or the note that
  // another instance is left be.
  host::ClaimResult claim(StartKind kind) {
    return host::claim_host_ownership(kind, world_, claim_test::endpoint);
  }
  // Looks for a part of a line, for messages whose pid or milliseconds the test does not fix.
  bool logged(std::string_view part) const {
    return std::any_of(world_.lines.begin(), world_.lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }
};

// The first bind succeeds, so the owner is not asked anything and the clock has not moved: hence
// the single log line with 0ms.
TEST_F(Claim, NobodyHoldsIt) {
  world_.held = false;
  auto result = claim(StartKind::interactive);
  ASSERT_TRUE(std::holds_alternative<control::Claim>(result));
  EXPECT_EQ(std::get<control::Claim>(result).endpoint(), claim_test::endpoint);
  ASSERT_EQ(world_.lines.size(), 1u);
  EXPECT_EQ(world_.lines[0], "pid " + std::to_string(::getpid()) + " owns the host after 0ms");
  EXPECT_EQ(world_.asked, 0);
}

// The world's defaults make this holder: `held` is true and `answer` is empty, so each bind finds
// the socket in use and each question goes unanswered.
TEST_F(Claim, ASilentHolderIsWaitedForThenLeftBe) {
  auto result = claim(StartKind::interactive);
  ASSERT_TRUE(std::holds_alternative<base::Error>(result));
  EXPECT_EQ(std::get<base::Error>(result).message, "the owner would not let go");
  // Every wait is one 250 ms retry, and the first attempt past 44 whole
  // seconds gives up.
  EXPECT_TRUE(std::all_of(world_.sleeps.begin(), world_.sleeps.end(),
                          [](auto pause) { return pause == 250ms; }));
  // The limit compares whole seconds. At 44.75 s the count is still 44 and the claim retries; one
  // more 250 ms pause makes it 45, so 180 pauses pass in all.
  EXPECT_EQ(world_.elapsed(), 45s);
  EXPECT_EQ(world_.takeovers, 0);
  EXPECT_TRUE(world_.killed.empty());
  EXPECT_EQ(world_.lines.front(),
            "claim-test-ctl is held (Held { owner: None }); Interactive start: Retry");
  EXPECT_EQ(world_.lines.back(), "the owner would not let go; running without claim-test-ctl");
  // The situation stays the same through all the retries, so it is logged once and not at every
  // attempt.
  EXPECT_EQ(std::count_if(
                world_.lines.begin(), world_.lines.end(),
                [](const std::string& line) { return line.find("is held") != std::string::npos; }),
            1);
}

// The owner accepts the takeover, but `exits_after_takeover` is unset, so it stays. Only the kill
// clears `held`, and a later attempt then binds the socket.
TEST_F(Claim, AnOwnerThatStaysIsEndedAfterTwentySeconds) {
  world_.answer = desktop_here;
  auto result = claim(StartKind::interactive);
  ASSERT_TRUE(std::holds_alternative<control::Claim>(result));
  EXPECT_EQ(world_.takeovers, 1);
  // This must be an ASSERT, since `killed_at` is dereferenced below and is set only by a kill.
  ASSERT_EQ(world_.killed, std::vector<std::uint32_t>{812});
  EXPECT_EQ(*world_.takeover_at, 0s);
  // The range lets the kill come a few retries after the 20 s mark, but still within that second.
  EXPECT_GE(*world_.killed_at, 20s);
  EXPECT_LT(*world_.killed_at, 21s);
  EXPECT_EQ(world_.lines.front(),
            "claim-test-ctl is held (Held { owner: Some(Owner { pid: 812, same_session: true, "
            "legacy_ui: true }) }); Interactive start: AskToLeave { pid: 812 }");
  EXPECT_TRUE(logged("owner pid 812 did not exit; ending it"));
  // The text stops at "20" so that it matches whatever milliseconds follow, such as 20250ms.
  EXPECT_TRUE(logged(" owns the host after 20"));
}

// The double lets go once the clock reaches 3 s after the takeover. Ending before 4 s shows that
// the claim keeps trying to bind during the wait and does not sit out the full 20 s.
TEST_F(Claim, AnOwnerThatLeavesIsNotEnded) {
  world_.answer = elsewhere;
  world_.exits_after_takeover = 3s;
  auto result = claim(StartKind::interactive);
  ASSERT_TRUE(std::holds_alternative<control::Claim>(result));
  EXPECT_TRUE(world_.killed.empty());
  EXPECT_GE(world_.elapsed(), 3s);
  EXPECT_LT(world_.elapsed(), 4s);
}

// With `takes_takeover` off the request returns a timeout. The claim logs that and still counts
// the pid as asked, so the same wait and kill follow.
TEST_F(Claim, AnOwnerThatRefusesTheTakeoverIsStillWaitedForAndEnded) {
  world_.answer = desktop_here;
  world_.takes_takeover = false;
  auto result = claim(StartKind::service);
  ASSERT_TRUE(std::holds_alternative<control::Claim>(result));
  EXPECT_TRUE(
      logged("owner pid 812 did not take the takeover: the Quorvane host did not answer in time"));
  EXPECT_EQ(world_.killed, std::vector<std::uint32_t>{812});
}

// The kill leaves `held` true. The claim remembers the killed pid, so from about 20 s on it only
// retries, until the limit at 45 s ends it without a second signal or request.
TEST_F(Claim, AnOwnerThatSurvivesTheKillIsOnlyWaitedFor) {
  world_.answer = desktop_here;
  world_.dies_when_killed = false;
  auto result = claim(StartKind::interactive);
  ASSERT_TRUE(std::holds_alternative<base::Error>(result));
  EXPECT_EQ(world_.killed.size(), 1u);
  EXPECT_EQ(world_.takeovers, 1);
  EXPECT_EQ(world_.elapsed(), 45s);
}

// Giving up here is a result of its own, not an error, and it comes at the first look, before any
// pause.
TEST_F(Claim, ALiveHostOfThisSessionIsLeftBe) {
  world_.answer = headless_here;
  auto result = claim(StartKind::interactive);
  EXPECT_TRUE(std::holds_alternative<host::AnotherInstance>(result));
  EXPECT_EQ(world_.takeovers, 0);
  EXPECT_EQ(world_.elapsed(), 0s);
  EXPECT_EQ(world_.lines.back(), "another instance owns the host; this start leaves it be");
}

// The same owner as in the test before, but a service start does not give up to it: the kind of
// start alone changes the outcome.
TEST_F(Claim, AServiceStartAsksALiveHostToLeave) {
  world_.answer = headless_here;
  world_.exits_after_takeover = 1s;
  auto result = claim(StartKind::service);
  EXPECT_TRUE(std::holds_alternative<control::Claim>(result));
  EXPECT_EQ(world_.takeovers, 1);
}

// The host a replacing start was made to take over from is never left be,
// even when it outlives the step-aside: asked, waited for 20 s, ended.
TEST_F(Claim, AReplacingStartNeverGivesUpToTheHostItReplaces) {
  world_.answer = headless_here;
  world_.takes_takeover = true;
  auto result = claim(StartKind::replace);
  EXPECT_TRUE(std::holds_alternative<control::Claim>(result));
  EXPECT_EQ(world_.takeovers, 1);
  EXPECT_EQ(world_.killed, std::vector<std::uint32_t>{812});
  EXPECT_GE(*world_.killed_at, 20s);
  // An interactive start facing this same owner would log this line and stop.
  EXPECT_FALSE(logged("this start leaves it be"));
  EXPECT_TRUE(logged("Replace start: AskToLeave { pid: 812 }"));
}

TEST_F(Claim, AnEmbeddingStartNeverAsks) {
  world_.answer = desktop_here;
  auto result = claim(StartKind::com_embedding);
  ASSERT_TRUE(std::holds_alternative<base::Error>(result));
  EXPECT_EQ(std::get<base::Error>(result).message, "a COM -Embedding start leaves the owner be");
  // The double would answer if asked. The claim does not ask, which is why the log line below says
  // `owner: None` although an answer is scripted.
  EXPECT_EQ(world_.asked, 0);
  EXPECT_EQ(world_.lines.front(),
            "claim-test-ctl is held (Held { owner: None }); ComEmbedding start: RunUnowned");
}

TEST_F(Claim, AnOwnerNamingNoRealPidIsNeverSignalled) {
  // Each pid gets its own world, as the clock and memory of one run must not reach the next. The
  // owner is in another session, so the start does not give up to it, and it does not exit, so the
  // claim runs into an error with nobody killed.
  for (std::uint32_t pid : {0u, 1u, static_cast<std::uint32_t>(::getpid())}) {
    ScriptedWorld world;
    world.answer = Owner{pid, false, true};
    auto result = host::claim_host_ownership(StartKind::interactive, world, claim_test::endpoint);
    EXPECT_TRUE(std::holds_alternative<base::Error>(result)) << pid;
    EXPECT_TRUE(world.killed.empty()) << pid;
  }
}

// The double reports this error before it looks at `held`. Unlike a socket in use, a failed bind
// is not retried.
TEST_F(Claim, ABindErrorEndsTheClaim) {
  world_.bind_error = "the private directory is not this user's";
  auto result = claim(StartKind::interactive);
  ASSERT_TRUE(std::holds_alternative<base::Error>(result));
  EXPECT_EQ(std::get<base::Error>(result).message, "the private directory is not this user's");
  EXPECT_EQ(world_.lines.back(),
            "could not create claim-test-ctl: the private directory is not this user's");
}

// This path only clears the way and does not bind: the result is the pid that was asked, even when
// it had to be killed. The 20 s are exact here, and the kill is the only thing logged.
TEST_F(Claim, StepAsideWaitsTwentySecondsThenEndsTheOwner) {
  world_.answer = desktop_here;
  auto stepped = host::ask_owner_to_step_aside(world_, claim_test::endpoint);
  ASSERT_TRUE(stepped.ok());
  EXPECT_EQ(*stepped, 812u);
  EXPECT_EQ(world_.killed, std::vector<std::uint32_t>{812});
  EXPECT_EQ(*world_.killed_at, 20s);
  EXPECT_EQ(world_.lines, std::vector<std::string>{"owner pid 812 did not exit; ending it"});
}

TEST_F(Claim, StepAsideOfAnOwnerThatLeaves) {
  world_.answer = headless_here;
  world_.exits_after_takeover = 2s;
  auto stepped = host::ask_owner_to_step_aside(world_, claim_test::endpoint);
  ASSERT_TRUE(stepped.ok());
  EXPECT_TRUE(world_.killed.empty());
  // The wait ends as soon as the double stops being alive, 2 s after the request.
  EXPECT_EQ(world_.elapsed(), 2s);
}

TEST_F(Claim, StepAsideWithNobodyThereOrNoRealPid) {
  world_.held = false;
  auto nobody = host::ask_owner_to_step_aside(world_, claim_test::endpoint);
  ASSERT_FALSE(nobody.ok());
  // The takeover request's own error comes back unchanged, so a caller can tell an absent host
  // from a slow one.
  EXPECT_EQ(nobody.error().kind(), control::client::ClientError::Kind::no_host);

  // A second world is needed because the fixture's no longer has a holder.
  ScriptedWorld world;
  world.answer = Owner{0, true, false};
  auto zero = host::ask_owner_to_step_aside(world, claim_test::endpoint);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, 0u);
  EXPECT_TRUE(world.killed.empty());

  // An owner that names this very process (or init) is neither waited for
  // nor signalled.
  for (std::uint32_t pid : {static_cast<std::uint32_t>(::getpid()), 1u}) {
    ScriptedWorld named;
    named.answer = Owner{pid, true, false};
    auto stepped = host::ask_owner_to_step_aside(named, claim_test::endpoint);
    ASSERT_TRUE(stepped.ok());
    EXPECT_TRUE(named.killed.empty()) << pid;
    EXPECT_EQ(named.elapsed(), 0s) << pid;
  }
}

// A zombie that only waits for a parent which is not this process counts
// as gone, so an unreaped owner is not waited for.
TEST(ClaimSystemWorld, AZombieIsNotAlive) {
  // The pipe carries the grandchild's pid up to the test. The process in between is needed because
  // the zombie's parent must be someone other than this process.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t parent = ::fork();
  if (parent == 0) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    (void)!::write(report[1], &child, sizeof child);
    ::pause();  // never reaps it
    ::_exit(0);
  }
  pid_t zombie = 0;
  ASSERT_EQ(::read(report[0], &zombie, sizeof zombie), static_cast<ssize_t>(sizeof zombie));
  auto& world = host::system_world();
  bool gone = false;
  // The pid can arrive before the grandchild has exited, so up to 200 looks 10 ms apart allow it
  // about 2 s.
  for (int look = 0; look < 200 && !gone; ++look) {  // until the child has ended
    gone = !world.alive(static_cast<std::uint32_t>(zombie));
    if (!gone) ::usleep(10'000);
  }
  EXPECT_TRUE(gone);
  // The paused parent is the counter-check: a world that called everything dead would fail here.
  EXPECT_TRUE(world.alive(static_cast<std::uint32_t>(parent)));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
}

}  // namespace
}  // namespace claim_test
