/*
 * Decides when a keeper without an application starts one again, gives up or ends, and carries out
 * that start. admitted() and departed() write the record on each arrival and departure; decide()
 * is then asked again and again and moves the record on itself. After a relaunch verdict,
 * wants_clean_environment() reads the flag that decision left behind, so it has to be asked before
 * the record changes again.
 */
#include "keeper/lifecycle.hpp"

#include <algorithm>

#include "platform/posix/spawn.hpp"
#include "shared/debug/log.hpp"

namespace keeper::server::lifecycle {

namespace {

bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void log(const std::string& message) {
  debug::log("terminal-keeper", message);
}

}  // namespace

void Lifecycle::admitted(const std::string& exe, const std::vector<std::string>& relaunch,
                         Clock::time_point now) {
  executable = exe;
  relaunch_arguments = relaunch;
  // An application arriving while a counted relaunch is outstanding is
  // taken to be that relaunch's.
  admitted_relaunch.reset();
  // Copied before last_relaunch is cleared below. A refresh relaunch never entered
  // restart_history, so it leaves nothing to take back.
  if (last_relaunch && !relaunch_is_refresh) admitted_relaunch = last_relaunch;
  admitted_at = now;
  // Only the verdict is lifted: restart_history stays, so an application that keeps failing soon
  // after admission still uses up the budget.
  gave_up = false;
  handoff = false;
  refresh_pending = false;
  gone_since.reset();
  last_relaunch.reset();
  idle_since.reset();
  refresh_asked_at.reset();
}

bool Lifecycle::departed(std::uint32_t pid, Clock::time_point now) {
  // Admitted at 102 s after a relaunch at 100 s, an application that leaves at 162 s or later
  // removes the 100 s entry; one that leaves at 161 s keeps it counted.
  if (admitted_relaunch && admitted_at && now - *admitted_at >= settled_after) {
    auto counted = std::find(restart_history.begin(), restart_history.end(), *admitted_relaunch);
    if (counted != restart_history.end()) restart_history.erase(counted);
  }
  admitted_relaunch.reset();
  admitted_at.reset();
  gone_since = now;
  last_relaunch.reset();
  refresh_pending =
      refresh_asked_at && refresh_pid == pid && now - *refresh_asked_at <= refresh_window;
  // Used up whether or not it matched, so a later departure cannot claim the same request.
  refresh_asked_at.reset();
  return refresh_pending;
}

bool Lifecycle::started_as_service() const {
  return contains(relaunch_arguments, "--service");
}

Decision decide(Lifecycle& l, std::size_t live_sessions, Clock::time_point now) {
  // A pending refresh brings the application back even with no sessions, except one started with
  // --service, which takes the idle path.
  if (live_sessions == 0 && (!l.refresh_pending || l.started_as_service())) {
    if (!l.idle_since) l.idle_since = now;
    return now - *l.idle_since >= idle_exit ? Decision::exit : Decision::nothing;
  }
  // Any session or pending refresh restarts the idle countdown from zero.
  l.idle_since.reset();
  Clock::time_point reference;
  Clock::duration wait;
  if (l.last_relaunch) {
    reference = *l.last_relaunch;
    wait = between_relaunches;
  } else {
    // Unset when no application has left since the keeper began: the grace time then runs from
    // this first decision.
    if (!l.gone_since) l.gone_since = now;
    reference = *l.gone_since;
    wait = l.handoff ? handoff_grace : l.started_as_service() ? service_grace : grace;
  }
  // An application gone at 10 s is relaunched at 11 s at the earliest; if none is admitted, the
  // next attempt comes no sooner than 60 s after that.
  if (l.gave_up || now - reference < wait) return Decision::nothing;
  if (!l.executable) {
    l.gave_up = true;
    return Decision::give_up;
  }
  // The refresh is spent here: if it brings no application, the next relaunch counts against the
  // budget.
  l.relaunch_is_refresh = std::exchange(l.refresh_pending, false);
  if (!l.relaunch_is_refresh) {
    while (!l.restart_history.empty() && now - l.restart_history.front() > budget_window) {
      l.restart_history.pop_front();
    }
    // Relaunches at 0, 60 and 120 s fill the budget of 3, so the decision at 180 s gives up.
    if (l.restart_history.size() >= budget) {
      l.gave_up = true;
      return Decision::give_up;
    }
    l.restart_history.push_back(now);
  }
  l.last_relaunch = now;
  l.handoff = false;
  return Decision::relaunch;
}

std::vector<std::string> relaunch_args(const std::vector<std::string>& arguments) {
  std::vector<std::string> passed;
  for (const char* kept : {"--headless", "--clean-environment", "--keep-environment"}) {
    if (contains(arguments, kept)) passed.emplace_back(kept);
  }
  return passed;
}

// A refresh overrides --keep-environment.
bool wants_clean_environment(const Lifecycle& l) {
  return l.relaunch_is_refresh || !contains(l.relaunch_arguments, "--keep-environment");
}

base::Result<void> clean_environment() {
  return base::fail("a clean environment is only built on Windows so far");
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

void relaunch(const std::string& executable, const std::vector<std::string>& arguments,
              bool clean) {
  if (clean) {
    // A failure here is logged and the start goes on regardless.
    if (auto cleaned = clean_environment(); !cleaned) {
      log("no clean environment (" + cleaned.error() + "); relaunching in this one");
    }
  }
  log("relaunching the app: " + executable + " " + debug_list(arguments));

  // Detached, so the application belongs to init and never lingers as the
  // keeper's zombie.
  platform::posix::SpawnOptions options;
  options.argv = {executable};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.detached = true;
  // Not retried here: decide() has already set last_relaunch, so the next attempt waits
  // between_relaunches.
  if (auto started = platform::posix::spawn(options); !started) {
    log("relaunch failed: " + started.error());
  }
}

}  // namespace keeper::server::lifecycle
