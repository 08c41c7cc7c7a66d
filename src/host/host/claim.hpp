// The ownership claim: exactly one host serves a user, the one that holds
// the control socket "quorvane-ctl". A starting host binds it; when another
// process holds it, the starting host asks that owner who it is ("hello"),
// waits for it, asks it to hand over ("takeover"), ends it when it stays,
// leaves it be when it is a live host of the same login session, or runs on
// without the socket when nothing helps.
//
// Each attempt is a probe (bind, and ask the holder), then a decision that
// depends only on the probe, the kind of start, the whole seconds since the
// claim began and what was done to which pid so far (`decide`, pure), then
// the decision's act. Everything the claim touches (the socket, the owner,
// the clock, the sleeps, signals, the log) goes through `ClaimWorld`, so
// tests run the whole claim against owner doubles on a manual clock.
//
// Runs on the host's main thread before the host starts its own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/host/start_kind.hpp"
#include "shared/base/clock.hpp"
#include "shared/base/result.hpp"
#include "shared/control/claim.hpp"
#include "shared/control/client_error.hpp"

namespace host {

// What the current owner of the control socket answered to "hello".
struct Owner {
  std::uint32_t pid = 0;
  bool same_session = false;  // it runs in this process's login session
  bool legacy_ui = false;     // it is a desktop application, not a headless host
  bool operator==(const Owner&) const = default;
};

// One bind attempt: this process now holds the socket, or another one does
// (with its answer, none when it was not asked or did not answer).
struct Probe {
  bool claimed = false;
  std::optional<Owner> owner;
};

struct Decision {
  enum class Kind { own, retry, ask_to_leave, terminate, give_up, run_unowned };
  Kind kind = Kind::retry;
  std::uint32_t pid = 0;  // AskToLeave and Terminate
  bool operator==(const Decision&) const = default;
};

// What the claim has done so far.
struct ClaimMemory {
  std::optional<std::uint32_t> asked;   // the pid asked to leave
  std::optional<std::uint32_t> killed;  // the pid sent SIGKILL
};

// "Claimed", "Held { owner: Some(Owner { pid: 812, same_session: true,
// legacy_ui: false }) }", "AskToLeave { pid: 812 }": the log's forms.
std::string debug_text(const Owner& owner);
std::string debug_text(const Probe& probe);
std::string debug_text(const Decision& decision);

// Past this many whole seconds of trying, a start stops waiting for the
// owner and runs without the control socket.
inline constexpr std::int64_t give_up_after_seconds = 44;
inline constexpr std::chrono::milliseconds retry_pause{250};
// How long an owner asked to hand over may take to exit before it is ended.
inline constexpr std::chrono::seconds leave_wait{20};
// How often that wait looks at the owner.
inline constexpr std::chrono::milliseconds leave_poll{25};

// The decision of one attempt.
Decision decide(StartKind kind, const Probe& probe, std::int64_t elapsed_seconds,
                const ClaimMemory& memory);

// Whether SIGKILL may go to a pid an owner reported: only above 1 (0 means
// unknown, and 0, -1 and 1 would reach a process group, every process or
// init) and not this process.
bool may_kill(std::int64_t pid);

// Sends SIGKILL to pid when may_kill allows it; whether it was sent.
bool end_process(std::int64_t pid);

// Everything the claim reaches outside itself.
class ClaimWorld {
 public:
  virtual ~ClaimWorld() = default;
  virtual control::ClaimOutcome bind(std::string_view endpoint) = 0;
  virtual std::optional<Owner> ask_owner(std::string_view endpoint) = 0;
  // The owner's pid, or the control client's error.
  virtual base::Result<std::uint32_t, control::client::ClientError> request_takeover(
      std::string_view endpoint) = 0;
  // A zombie or an unknown pid is not alive.
  virtual bool alive(std::uint32_t pid) = 0;
  // Only called for pids that may_kill allows.
  virtual void kill(std::uint32_t pid) = 0;
  // The claim's waits and time limits go by it.
  virtual base::Clock& clock() = 0;
  // One line of category "ownership".
  virtual void log(std::string_view message) = 0;
};

// The real socket, control client, /proc, signals, clock and log.
ClaimWorld& system_world();

// Waits on the world's clock, looking every leave_poll, for pid to go;
// false when it still lives after the limit.
bool wait_gone(ClaimWorld& world, std::uint32_t pid, std::chrono::milliseconds limit);

// Asks the owner of the endpoint to hand over, waits up to leave_wait for
// it to exit and ends it when it stays ("owner pid {} did not exit; ending
// it"); its pid, or the control client's error when it could not be asked.
base::Result<std::uint32_t, control::client::ClientError> ask_owner_to_step_aside(
    ClaimWorld& world, std::string_view endpoint);

// A live host of this kind already serves this login session: this start
// leaves (exit status 0).
struct AnotherInstance {};

// The socket, AnotherInstance, or why the host runs without the socket.
using ClaimResult = std::variant<control::Claim, AnotherInstance, base::Error>;

ClaimResult claim_host_ownership(StartKind kind, ClaimWorld& world, std::string_view endpoint);
// On the control socket "quorvane-ctl", in the real world.
ClaimResult claim_host_ownership(StartKind kind);

}  // namespace host
