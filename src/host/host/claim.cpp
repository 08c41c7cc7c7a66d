/*
 * Settles whether a starting process becomes the host that holds the control socket, and carries
 * that out. The claim runs as a loop: bind the endpoint, ask the holder who it is, let `decide`
 * choose from that answer, the start kind, the elapsed seconds and the memory, then act and probe
 * again. The memory moves an owner from asked to killed across turns, so asking and ending both
 * record the pid. The loop ends with the claim, another instance or an error. A separate function
 * asks an owner to step aside without binding anything.
 */
#include "host/host/claim.hpp"

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "host/host/owner.hpp"
#include "shared/control/endpoint.hpp"
#include "shared/debug/log.hpp"
#include "shared/security/process.hpp"

namespace host {
namespace {

std::string yes_no(bool value) {
  return value ? "true" : "false";
}

class SystemWorld : public ClaimWorld {
 public:
  control::ClaimOutcome bind(std::string_view endpoint) override {
    return control::Claim::bind(endpoint);
  }
  std::optional<Owner> ask_owner(std::string_view endpoint) override {
    return ask_host_owner(endpoint);
  }
  base::Result<std::uint32_t, control::client::ClientError> request_takeover(
      std::string_view endpoint) override {
    return host::request_takeover(endpoint);
  }
  bool alive(std::uint32_t pid) override {
    return security::imp::process_alive(static_cast<std::int32_t>(pid));
  }
  // Whether the signal was sent is dropped here; the claim loop finds out from its next bind
  // whether the socket came free.
  void kill(std::uint32_t pid) override { end_process(pid); }
  base::Clock& clock() override { return *clock_; }
  void log(std::string_view message) override { debug::log("ownership", message); }

 private:
  std::shared_ptr<base::Clock> clock_ = base::system_clock();
};

}  // namespace

std::string debug_text(const Owner& owner) {
  return "Owner { pid: " + std::to_string(owner.pid) +
         ", same_session: " + yes_no(owner.same_session) +
         ", legacy_ui: " + yes_no(owner.legacy_ui) + " }";
}

std::string debug_text(const Probe& probe) {
  if (probe.claimed) return "Claimed";
  return "Held { owner: " + (probe.owner ? "Some(" + debug_text(*probe.owner) + ")" : "None") +
         " }";
}

std::string debug_text(const Decision& decision) {
  using Kind = Decision::Kind;
  switch (decision.kind) {
    case Kind::own:
      return "Own";
    case Kind::retry:
      return "Retry";
    case Kind::ask_to_leave:
      return "AskToLeave { pid: " + std::to_string(decision.pid) + " }";
    case Kind::terminate:
      return "Terminate { pid: " + std::to_string(decision.pid) + " }";
    case Kind::give_up:
      return "GiveUp";
    case Kind::run_unowned:
      return "RunUnowned";
  }
  // Reached only for a value outside the enumerators, so that every path returns.
  return "Retry";
}

Decision decide(StartKind kind, const Probe& probe, std::int64_t elapsed_seconds,
                const ClaimMemory& memory) {
  using Kind = Decision::Kind;
  // A successful bind comes before every other rule: a socket won after the time limit is still
  // kept.
  if (probe.claimed) return {Kind::own};
  // The claim loop does not ask the owner for this kind, so the probe has none. Tested any later,
  // it would fall under the silent-owner rule and retry until the limit.
  if (kind == StartKind::com_embedding) return {Kind::run_unowned};
  // An ordinary start leaves a live host of this session be. A replacing
  // start was made to take that host's place: it asks, waits and ends it
  // like any other owner (rule A below), however many times it finds one.
  if (kind == StartKind::interactive && probe.owner && probe.owner->same_session &&
      !probe.owner->legacy_ui) {
    return {Kind::give_up};
  }
  // The seconds are whole: 44.9 counts as 44 and still tries, 45 is the first to stop. Standing
  // before rule A, this also keeps a late attempt from asking or ending an owner.
  if (elapsed_seconds > give_up_after_seconds) return {Kind::run_unowned};
  // Rule A: wait for a silent owner; ask one that answers to leave, once;
  // end it when it still holds the socket afterwards; after that only wait.
  if (!probe.owner) return {Kind::retry};
  const std::uint32_t pid = probe.owner->pid;
  // An empty memory differs from any pid, so the first owner seen is asked. With 812 asked and
  // ended and 900 now holding the socket, 900 is asked in its turn before it can be ended.
  if (memory.asked != pid) return {Kind::ask_to_leave, pid};
  if (memory.killed == pid) return {Kind::retry};
  return {Kind::terminate, pid};
}

bool may_kill(std::int64_t pid) {
  return pid > 1 && pid != static_cast<std::int64_t>(::getpid());
}

bool end_process(std::int64_t pid) {
  if (!may_kill(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

ClaimWorld& system_world() {
  // Built at the first call and shared by all later ones, so the returned reference stays valid
  // after this function returns.
  static SystemWorld world;
  return world;
}

bool wait_gone(ClaimWorld& world, std::uint32_t pid, std::chrono::milliseconds limit) {
  const auto until = world.clock().now() + limit;
  // The owner is looked at before the clock, so a zero limit still gets one look and an owner
  // already gone costs no sleep.
  while (world.alive(pid)) {
    if (world.clock().now() >= until) return false;
    world.clock().sleep_for(leave_poll);
  }
  return true;
}

base::Result<std::uint32_t, control::client::ClientError> ask_owner_to_step_aside(
    ClaimWorld& world, std::string_view endpoint) {
  auto asked = world.request_takeover(endpoint);
  if (!asked) return asked;
  const std::uint32_t pid = *asked;
  // 0 is an owner that did not say; 1 and this process are no owner to wait
  // for or to end.
  if (!may_kill(pid)) return pid;
  if (!wait_gone(world, pid, leave_wait)) {
    world.log("owner pid " + std::to_string(pid) + " did not exit; ending it");
    // Nothing waits after the signal: the pid is returned while that process may still be on its
    // way out.
    world.kill(pid);
  }
  return pid;
}

ClaimResult claim_host_ownership(StartKind kind, ClaimWorld& world, std::string_view endpoint) {
  using Kind = Decision::Kind;
  const std::string name(endpoint);
  const auto start = world.clock().now();
  ClaimMemory memory;
  for (bool first = true;; first = false) {
    Probe probe;
    auto bound = world.bind(name);
    // An error from the bind itself ends the claim at once; only a socket held by another process
    // is worth another turn.
    if (auto* error = std::get_if<base::Error>(&bound)) {
      world.log("could not create " + name + ": " + error->message);
      return std::move(*error);
    }
    probe.claimed = std::holds_alternative<control::Claim>(bound);
    if (!probe.claimed && kind != StartKind::com_embedding) {
      probe.owner = world.ask_owner(name);
    }
    const auto since = world.clock().now() - start;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const Decision decision = decide(kind, probe, elapsed, memory);
    // Only the first turn logs the holder, or a long wait would repeat this line at every retry.
    if (first && !probe.claimed) {
      world.log(name + " is held (" + debug_text(probe) + "); " + std::string(debug_text(kind)) +
                " start: " + debug_text(decision));
    }

    switch (decision.kind) {
      case Kind::own:
        world.log(
            "pid " + std::to_string(::getpid()) + " owns the host after " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
            "ms");
        // Moved out of the variant because `bound` is destroyed when this turn ends.
        return std::get<control::Claim>(std::move(bound));
      case Kind::retry:
        world.clock().sleep_for(retry_pause);
        break;
      case Kind::ask_to_leave:
        if (auto asked = world.request_takeover(name); !asked) {
          world.log("owner pid " + std::to_string(decision.pid) +
                    " did not take the takeover: " + asked.error().text());
        }
        // The wait runs even when the request failed, and its result is not needed: the next bind
        // shows whether the socket is free.
        wait_gone(world, decision.pid, leave_wait);
        // Recorded for a failed request too, so the same owner still holding the socket is ended
        // on the next turn instead of being asked again.
        memory.asked = decision.pid;
        break;
      case Kind::terminate:
        world.log("owner pid " + std::to_string(decision.pid) + " did not exit; ending it");
        // A pid that may not be signalled (0, 1, this process) counts as
        // ended all the same: the claim then only waits, up to the give-up.
        if (may_kill(decision.pid)) world.kill(decision.pid);
        memory.killed = decision.pid;
        break;
      case Kind::give_up:
        world.log("another instance owns the host; this start leaves it be");
        return AnotherInstance{};
      case Kind::run_unowned: {
        const std::string reason = kind == StartKind::com_embedding
                                       ? "a COM -Embedding start leaves the owner be"
                                       : "the owner would not let go";
        world.log(reason + "; running without " + name);
        return base::fail(reason);
      }
    }
  }
}

ClaimResult claim_host_ownership(StartKind kind) {
  return claim_host_ownership(kind, system_world(), control::endpoint);
}

}  // namespace host
