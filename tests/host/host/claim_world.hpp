// Owner doubles for the ownership claim on a manual clock: the time moves
// only when the claim sleeps, so waits of 20 and 44 seconds take none.
// The holder is scripted by time: whether it answers, what, whether it takes
// the takeover, when it lets go; once it lets go, the claim binds a real
// socket in a private runtime directory.
#pragma once

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/host/claim.hpp"
#include "shared/ipc/test_support.hpp"

namespace claim_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view endpoint = "claim-test-ctl";

class ScriptedWorld : public host::ClaimWorld {
 public:
  // The holder: none means nobody holds the socket.
  std::optional<host::Owner> answer;  // what it answers to hello; none: silent
  bool held = true;
  bool takes_takeover = true;
  // Time after the takeover request at which it exits; none: never.
  std::optional<std::chrono::milliseconds> exits_after_takeover;
  bool dies_when_killed = true;
  std::optional<std::string> bind_error;

  // What happened.
  std::vector<std::string> lines;
  std::vector<std::uint32_t> killed;
  std::vector<std::chrono::milliseconds> sleeps;
  int asked = 0;
  int takeovers = 0;
  std::optional<Clock::duration> takeover_at;
  std::optional<Clock::duration> killed_at;

  Clock::duration elapsed() const { return now_ - start_; }

  control::ClaimOutcome bind(std::string_view name) override {
    if (bind_error) return base::fail(*bind_error);
    if (holding()) return control::InUse{};
    return control::Claim::bind(name);
  }
  std::optional<host::Owner> ask_owner(std::string_view) override {
    ++asked;
    return holding() ? answer : std::nullopt;
  }
  base::Result<std::uint32_t, control::client::ClientError> request_takeover(
      std::string_view) override {
    ++takeovers;
    if (!holding()) return control::client::ClientError::no_host();
    if (!answer || !takes_takeover) return control::client::ClientError::timeout();
    takeover_at = elapsed();
    return answer->pid;
  }
  bool alive(std::uint32_t) override { return holding(); }
  void kill(std::uint32_t pid) override {
    killed.push_back(pid);
    killed_at = elapsed();
    if (dies_when_killed) held = false;
  }
  base::Clock& clock() override { return clock_; }
  void log(std::string_view message) override { lines.emplace_back(message); }

 private:
  bool holding() {
    if (held && takeover_at && exits_after_takeover &&
        elapsed() >= *takeover_at + *exits_after_takeover) {
      held = false;
    }
    return held;
  }

  // The world's clock: a sleep moves it on at once.
  class ScriptClock final : public base::Clock {
   public:
    explicit ScriptClock(ScriptedWorld& world) : world_(world) {}
    Mono now() override { return world_.now_; }
    Wall wall() override {
      return Wall() + std::chrono::duration_cast<Wall::duration>(world_.now_ - Mono());
    }
    void sleep_for(std::chrono::milliseconds pause) override {
      world_.sleeps.push_back(pause);
      world_.now_ += pause;
    }

   private:
    ScriptedWorld& world_;
  };

  Clock::time_point start_ = Clock::time_point() + 1000h;
  Clock::time_point now_ = start_;
  ScriptClock clock_{*this};
};

}  // namespace claim_test
