// Keep-awake: when the thread "keep-awake" holds logind's locks, by the
// sessions' wishes and the switches, on the test's clock, against a
// recording stand-in for logind.
#include "host/core/awake/keep_awake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

#include "core_fixture.hpp"
#include "host/core/awake/holder.hpp"

namespace core_test {
namespace {

using core::awake::Facts;
using core::awake::Step;
using Kind = Step::Kind;
using platform::power::Hold;
using std::chrono::milliseconds;

TEST(KeepAwakeDecide, DelaysAndTheirEdges) {
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  struct Row {
    const char* name;
    Facts facts;
    milliseconds passed;
    Kind kind;
    bool wanted;
    milliseconds rest;
  };
  const Row rows[] = {
      {"first look applies at once",
       {true, false, false, std::nullopt, std::nullopt},
       milliseconds(0),
       Kind::apply,
       false,
       milliseconds(0)},
      {"nothing to change",
       {true, false, false, t0, false},
       milliseconds(0),
       Kind::idle,
       false,
       milliseconds(0)},
      {"progress holds at once",
       {true, true, false, t0, false},
       milliseconds(0),
       Kind::apply,
       true,
       milliseconds(0)},
      {"activity waits 5 s",
       {true, false, true, t0, false},
       milliseconds(4'999),
       Kind::wait,
       true,
       milliseconds(1)},
      {"activity holds after 5 s",
       {true, false, true, t0, false},
       milliseconds(5'000),
       Kind::apply,
       true,
       milliseconds(0)},
      {"letting go waits 30 s",
       {true, false, false, t0, true},
       milliseconds(29'000),
       Kind::wait,
       false,
       milliseconds(1'000)},
      {"let go after 30 s",
       {true, false, false, t0, true},
       milliseconds(30'000),
       Kind::apply,
       false,
       milliseconds(0)},
      {"switched off lets go at once",
       {false, true, true, t0, true},
       milliseconds(0),
       Kind::apply,
       false,
       milliseconds(0)},
      {"a clock gone backwards counts as no time",
       {true, false, true, t0, false},
       milliseconds(-60'000),
       Kind::wait,
       true,
       milliseconds(5'000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Step step = core::awake::decide(row.facts, t0 + row.passed);
    EXPECT_EQ(step.kind, row.kind);
    EXPECT_EQ(step.wanted, row.wanted);
    EXPECT_EQ(step.rest, row.rest);
  }
}

// Hands out one end of a pipe per lock and keeps the other, so that a lock
// is held exactly while the end it handed out is open.
class RecordingLogind {
 public:
  core::awake::Power power() {
    core::awake::Power power;
    power.inhibit = [this](Hold hold) -> base::Result<platform::posix::UniqueFd> {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return base::fail("no pipe");
      std::lock_guard lock(mutex_);
      kept_.push_back({hold, platform::posix::UniqueFd(ends[0])});
      return platform::posix::UniqueFd(ends[1]);
    };
    power.present = [] { return true; };
    return power;
  }
  // The locks whose handed-out end is still open: (system, display).
  std::pair<int, int> held() {
    std::lock_guard lock(mutex_);
    std::pair<int, int> count{0, 0};
    for (auto& [hold, fd] : kept_) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) continue;
      (hold == Hold::system ? count.first : count.second) += 1;
    }
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Hold, platform::posix::UniqueFd>> kept_;
};

class KeepAwakeTest : public CoreTest {
 protected:
  std::shared_ptr<core::Core> awake_core(core::awake::Power power) {
    configure_ = [power](core::CoreOptions& options, store::StoredState& state) {
      options.keep_awake_power = power;
      state.settings.keep_device_awake = true;
    };
    return make_core(false);
  }
  RecordingLogind logind_;
};

TEST_F(KeepAwakeTest, HeldWhileAskedAndLetGoWhenNot) {
  auto core = awake_core(logind_.power());
  auto& awake = core->keep_awake();
  EXPECT_EQ(awake.inhibition(), core::awake::Inhibition::not_held);

  // A program's progress holds at once; "keep screen on" adds the display.
  awake.set_active(true, clock_->now());
  ASSERT_TRUE(eventually([&] { return logind_.held() == std::pair{1, 0}; }));
  EXPECT_TRUE(eventually([&] { return awake.holding(); }));
  EXPECT_EQ(awake.inhibition(), core::awake::Inhibition::held);
  awake.set_screen(true);
  ASSERT_TRUE(eventually([&] { return logind_.held() == std::pair{1, 1}; }));
  awake.set_screen(false);
  ASSERT_TRUE(eventually([&] {
    return logind_.held() == std::pair{1, 0};
  })) << "only the display lock goes";

  // Quiet again: held for 30 s more on the clock, then let go.
  awake.set_active(false, clock_->now());
  clock_->advance(std::chrono::seconds(29));
  EXPECT_EQ(logind_.held(), (std::pair{1, 0}));
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return logind_.held() == std::pair{0, 0}; }));
  EXPECT_TRUE(eventually([&] { return !awake.holding(); }));

  // Switched off while held: let go at once, with no time passing.
  awake.set_screen(true);
  awake.set_active(true, clock_->now());
  ASSERT_TRUE(eventually([&] { return logind_.held() == std::pair{1, 1}; }));
  awake.set_allowed(false);
  EXPECT_TRUE(eventually([&] { return logind_.held() == std::pair{0, 0}; }));
  EXPECT_EQ(awake.inhibition(), core::awake::Inhibition::not_held);
}

TEST_F(KeepAwakeTest, PlainActivityHoldsOnlyAfterFiveSeconds) {
  auto core = awake_core(logind_.power());
  auto& awake = core->keep_awake();
  awake.set_busy(true, clock_->now());
  clock_->advance(std::chrono::seconds(4));
  awake.set_busy(false, clock_->now());
  // A short burst, then a long one.
  awake.set_busy(true, clock_->now());
  clock_->advance(std::chrono::milliseconds(4'999));
  EXPECT_EQ(logind_.held(), (std::pair{0, 0}));
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(eventually([&] { return logind_.held() == std::pair{1, 0}; }));
}

// A program that reports progress in a session that is not active has it
// cleared by the next sweep. The thread, woken after both reports (as on a
// loaded machine), still holds at once, and lets go 30 s after the end.
TEST_F(KeepAwakeTest, ProgressThatEndedBeforeTheThreadLookedStillHolds) {
  // The thread's first step waits here until both reports are in.
  std::mutex gate;
  std::unique_lock closed(gate);
  auto power = logind_.power();
  power.present = [&gate] {
    std::lock_guard pass(gate);
    return true;
  };
  auto core = awake_core(power);
  auto& awake = core->keep_awake();
  awake.set_active(true, clock_->now());
  awake.set_active(false, clock_->now());
  closed.unlock();
  ASSERT_TRUE(eventually([&] { return logind_.held() == std::pair{1, 0}; }));
  clock_->advance(std::chrono::seconds(29));
  EXPECT_EQ(logind_.held(), (std::pair{1, 0}));
  clock_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(eventually([&] { return logind_.held() == std::pair{0, 0}; }));
}

TEST_F(KeepAwakeTest, WithoutLogindTheStatusSaysUnsupported) {
  core::awake::Power absent;
  absent.inhibit = [](Hold) {
    return base::Result<platform::posix::UniqueFd>(base::fail("logind is not running"));
  };
  absent.present = [] { return false; };
  auto core = awake_core(absent);
  auto& awake = core->keep_awake();
  awake.set_active(true, clock_->now());
  EXPECT_EQ(awake.inhibition(), core::awake::Inhibition::unsupported);
  EXPECT_FALSE(awake.holding());
}

}  // namespace
}  // namespace core_test
