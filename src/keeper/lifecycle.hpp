// The keeper exists so that terminals survive their application. When the
// application (the host) goes away, the keeper waits a grace time and starts
// it again from the executable and arguments of its hello; when there is
// nothing left to keep, it ends itself. The watchdog decides every 250 ms,
// with a restart budget so that an application that keeps failing does not
// loop forever; an announced hand-off or refresh is not a crash.
//
// A spent budget stops the relaunches, never the shells: the sessions wait
// for the next application that connects (the user starting it by hand),
// and the keeper stays while any of them lives. A relaunched application
// that was admitted and stayed `settled_after` proved the relaunch worked:
// that relaunch no longer counts.
//
// The record and the decision are plain data and a pure function of the
// record, the live session count and the time, so they are tested with a
// manual clock. The record lives in the keeper's state under "host state".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/result.hpp"

namespace keeper::server::lifecycle {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr Clock::duration tick = 250ms;
inline constexpr Clock::duration idle_exit = 10s;
inline constexpr Clock::duration grace = 1s;
inline constexpr Clock::duration service_grace = 30s;
inline constexpr Clock::duration handoff_grace = 60s;
inline constexpr Clock::duration between_relaunches = 60s;
inline constexpr Clock::duration refresh_window = 15s;
inline constexpr Clock::duration budget_window = 300s;
inline constexpr std::size_t budget = 3;
inline constexpr Clock::duration settled_after = 60s;

struct Lifecycle {
  std::vector<std::string> relaunch_arguments;
  std::optional<std::string> executable;
  std::deque<Clock::time_point> restart_history;  // counted relaunches, oldest first
  // The counted relaunch that brought the attached application, and when
  // that application was admitted.
  std::optional<Clock::time_point> admitted_relaunch;
  std::optional<Clock::time_point> admitted_at;
  // The budget was spent: no relaunch until an application is admitted.
  bool gave_up = false;
  std::optional<Clock::time_point> gone_since;
  std::optional<Clock::time_point> last_relaunch;
  std::optional<Clock::time_point> idle_since;
  std::uint32_t refresh_pid = 0;
  std::optional<Clock::time_point> refresh_asked_at;
  bool handoff = false;
  bool refresh_pending = false;
  bool relaunch_is_refresh = false;

  // An application was admitted with this hello.
  void admitted(const std::string& exe, const std::vector<std::string>& relaunch,
                Clock::time_point now);
  // The attached application with this pid left; true when that completes
  // an accepted refresh of it.
  bool departed(std::uint32_t pid, Clock::time_point now);

  bool started_as_service() const;
};

// give_up: the budget is spent, or no executable is known; said once, then
// nothing until an application is admitted. The sessions stay.
enum class Decision { nothing, relaunch, give_up, exit };

// One watchdog decision with no application attached.
Decision decide(Lifecycle& lifecycle, std::size_t live_sessions, Clock::time_point now);

// The arguments passed on to a relaunch: those of "--headless",
// "--clean-environment" and "--keep-environment" that occur, in that order.
std::vector<std::string> relaunch_args(const std::vector<std::string>& arguments);

// Whether the relaunch just decided asks for a clean environment.
bool wants_clean_environment(const Lifecycle& lifecycle);

// Gives a command about to be started a clean environment for a restart. This
// platform builds none: it always fails and leaves the environment alone.
base::Result<void> clean_environment();

// Starts the application, detached: it inherits the keeper's environment,
// working folder and standard streams, and is never waited for (nor left as
// a zombie). Logs as it goes.
void relaunch(const std::string& executable, const std::vector<std::string>& arguments, bool clean);

// ["--headless", "--keep-environment"]: how a relaunch's log line shows them.
std::string debug_list(const std::vector<std::string>& texts);

}  // namespace keeper::server::lifecycle
