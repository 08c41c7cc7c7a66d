// The activity pass of Core's "act-watch" sweep: for every running session,
// whether it is busy, what its taskbar shows and whether a long command just
// finished.
//
// The pass reads /proc for every running session. A process stuck on a hung
// mount can make such a read block for good, so the pass copies what it asks
// under "desktop state", asks with no lock held, and applies the answers
// under the lock again to the sessions that still exist: a stuck read stops
// only the sweep, never the host.
#include <thread>

#include "host/core/awake/keep_awake.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/launchers/launch_hooks.hpp"
#include "host/core/process_facts.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/process_tree/process_tree.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

// How deep nested shells are followed for a session's foreground program.
constexpr unsigned shell_child_depth = 8;
// Output quiet for longer than this ends a full-screen program's activity.
constexpr std::uint64_t quiet_ms = 1'999;

constexpr std::uint8_t unknown = 2;

bool shows_progress(models::TaskbarState state) {
  return state == models::TaskbarState::value || state == models::TaskbarState::indeterminate ||
         state == models::TaskbarState::paused;
}

}  // namespace

ProcessFacts inspect_process_tree(const ProcessQuery& query) {
  ProcessFacts facts;
  facts.shell_child = static_cast<std::uint8_t>(
      process_tree::unix::shell_child_at(query.pid, query.since, shell_child_depth));
  facts.has_info = process_tree::unix::bsd_info(query.pid).has_value();
  return facts;
}

void Core::sweep_session_activity() {
  // What to ask, copied under the lock.
  struct Asked {
    std::string id;
    std::optional<ProcessQuery> query;
  };
  std::vector<Asked> asked;
  std::map<std::string, std::uint32_t> launching;  // waiting launcher sessions' pids
  bool inspect = false;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("activity-sweep-copy");
    for (const auto& [id, session] : *inner->sessions) {
      if (session.session.status != "running") continue;
      Asked entry{id, std::nullopt};
      if (session.pid) {
        entry.query = ProcessQuery{*session.pid, session.last_prompt_at};
        inspect = true;
        if (session.launch.kind == LaunchState::Kind::waiting) launching[id] = *session.pid;
      }
      asked.push_back(std::move(entry));
    }
  }
  // The processes, with no lock held, among them the shells that waiting
  // launchers' commands started.
  std::map<std::string, std::optional<std::uint32_t>> launched;
  for (const auto& [id, pid] : launching) launched[id] = launchers::launched_shell_of(pid);
  std::map<std::string, ProcessFacts> found;
  if (inspect) {
    for (const auto& entry : asked) {
      if (entry.query) found[entry.id] = options_->inspect_process(*entry.query);
    }
  }
  // The answers, applied under the lock to the sessions that still run.
  struct Event {
    std::string id;
    std::string project_id;
    std::optional<activity::Change> change;
    std::optional<std::pair<models::TaskbarProgress, std::string>> taskbar;
    std::optional<activity::Completion> completion;
    std::string title;
  };
  std::vector<Event> events;
  bool busy_wish = false;
  bool progress_wish = false;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("activity-sweep");
    const activity::Now now{clock_->now(), clock_->wall()};
    const auto& settings = inner->store.state().settings;
    const std::uint64_t threshold =
        models::completion_notice_step(settings.completion_notice_threshold_ms);
    for (auto& [id, session] : *inner->sessions) {
      if (session.session.status != "running") continue;
      if (auto it = launched.find(id); it != launched.end()) {
        launchers::adopt_launched_shell(session, it->second);
      }
      std::uint8_t state = unknown;
      bool has_info = false;
      if (auto it = found.find(id); it != found.end()) {
        state = it->second.shell_child;
        has_info = it->second.has_info;
      }
      session.foreground = state == unknown ? unknown : (state == 1 ? 1 : 0);
      const bool settled = session.tui_exit_settled(now.mono);
      const std::uint64_t since_output = session.ms_since_output(now.mono);
      session.typing = session.typing_recently(now.mono);
      const std::uint8_t child = state == unknown ? 0 : state;
      if (child != session.shell_child) {
        session.shell_child = child;
        if (debug::sync_debug()) {
          debug::sync_log("activity", debug::format("shell-child session={} child={} pid={}", id,
                                                    child, session.pid.value_or(0)));
        }
      }
      session.program_running = state == 1;
      session.only_shells = state == 2;
      const bool waiting_prompt = session.foreground == 0 && has_info;
      auto released = session.release_held_prompt(!waiting_prompt, now.mono);
      session.activity.set_stdin_held(session.stdin_held(now.mono, false, false));
      const bool was_busy = session.activity.committed();
      const std::string started = session.activity.since();
      const auto mode = session.session.tui_mode;
      auto change =
          session.activity.update(released.value_or(std::vector<tui::ShellMarker>{}), mode, settled,
                                  since_output > quiet_ms, false, false, now);
      if (change) {
        session.busy = change->active;
        session.session.activity =
            change->active ? models::SessionActivity::active : models::SessionActivity::idle;
        session.session.activity_since = change->since;
        Event event{id, session.session.project_id, change, std::nullopt, std::nullopt, {}};
        if (session.taskbar.set_busy(change->active, now)) {
          session.session.taskbar = session.taskbar.effective();
          session.session.taskbar_since = session.taskbar.since();
          event.taskbar = std::make_pair(session.session.taskbar, session.taskbar.since());
        }
        const bool touched = session.recently_touched(mode != models::TuiMode::canonical, now.mono);
        auto [completion, mark] =
            activity::long_run_completion(was_busy, started, change->active, change->since,
                                          threshold, touched, session.taskbar.progress_seen());
        if (mark) session.attention = true;
        if (completion) {
          event.completion = std::move(completion);
          event.title = session.completion_title();
        }
        events.push_back(std::move(event));
      } else if (!session.activity.committed() && !session.activity.wanted()) {
        if (session.taskbar.clear_transient(now)) {
          session.session.taskbar = session.taskbar.effective();
          session.session.taskbar_since = session.taskbar.since();
          Event event{id, session.session.project_id, std::nullopt, std::nullopt, std::nullopt, {}};
          event.taskbar = std::make_pair(session.session.taskbar, session.taskbar.since());
          events.push_back(std::move(event));
        }
      }
      busy_wish = busy_wish || session.busy;
      // The program's own progress keeps the machine awake; the taskbar's
      // indeterminate state while merely busy does not.
      progress_wish = progress_wish || (session.taskbar.explicit_since().has_value() &&
                                        shows_progress(session.taskbar.effective().state));
    }
    if (!settings.keep_device_awake) busy_wish = progress_wish = false;
  }
  // The keep-awake wishes and the announcements, with no lock held.
  const auto mono = clock_->now();
  keep_awake_->set_active(progress_wish, mono);
  if (keep_awake_->set_busy(busy_wish, mono) && debug::sync_debug()) {
    debug::sync_log("awake", debug::format("keep-awake want={}", busy_wish));
  }
  for (const auto& event : events) {
    if (event.change) {
      broadcast_activity(
          event.id,
          event.change->active ? models::SessionActivity::active : models::SessionActivity::idle,
          event.change->since);
    }
    if (event.taskbar) {
      broadcast_taskbar(event.id, event.taskbar->first, event.taskbar->second);
      windows().update_dock_progress();
    }
    if (event.completion) {
      broadcast_completion(event.id, event.project_id, event.title, event.completion->started_at,
                           event.completion->finished_at);
    }
  }
  if (!events.empty()) broadcast();
}

}  // namespace core
