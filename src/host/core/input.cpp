// The input path in its first form: what a viewer types reaches the
// session's writer, typing with a pane size claims the session's size for
// that viewer, Enter starts a command as the activity rules see it, and the
// keystroke counts as the user's interaction with the tab. (The filters for
// mouse and focus reports and for replies to the program's own queries join
// it with the stream scanners.)
#include "host/core/core.hpp"
#include "host/core/inner_state.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

void Core::write_session_input(const std::string& id, std::string bytes,
                               const TerminalController& controller, std::optional<GridSize> hint) {
  std::optional<grid_epochs::GridEpoch> grid;
  std::optional<activity::Change> entered;
  bool had_attention = false;
  bool broadcast_due = false;
  {
    auto inner = state_.lock();
    auto it = inner->sessions.find(id);
    if (it == inner->sessions.end() || it->second.session.status != "running") return;
    ManagedSession& session = it->second;
    const auto now = clock().now();
    had_attention = std::exchange(session.attention, false);
    session.auto_untouched = false;
    if (hint) {
      session.note_viewport(controller, hint->first, hint->second, now);
      grid = session.apply_controller_size(controller, hint->first, hint->second, true);
    }
    if (bytes.find_first_of("\r\n") != std::string::npos) {
      session.entered = true;
      session.command_title.reset();
      session.command_line.reset();
      entered = session.activity.enter(activity::Now{now, clock().wall()});
      if (entered) {
        session.busy = entered->active;
        session.session.activity =
            entered->active ? models::SessionActivity::active : models::SessionActivity::idle;
        session.session.activity_since = entered->since;
      }
    }
    if (session.size_owner == controller) session.last_keystroke = now;
    if (session.busy) session.last_active_keystroke = now;
    if (debug::sync_debug()) {
      debug::sync_log("input",
                      debug::format("session={} controller={} bytes={} grid_hint={}", id,
                                    controller.debug(), bytes.size(),
                                    hint ? debug::format("{}x{}", hint->first, hint->second)
                                         : std::string("none")));
    }
    const std::size_t size = bytes.size();
    if (session.writer.push(std::move(bytes)) != WriterQueue::Pushed::queued &&
        debug::sync_debug()) {
      debug::sync_log("input",
                      debug::format("dropped session={} bytes={} (console not reading)", id, size));
    }
    broadcast_due = inner_state::touch_session_interaction(*inner, id, clock().wall());
  }
  // The session's viewed notices are recalled here once the notice outbox
  // exists; the state shows the cleared attention and the new order of use.
  if (entered)
    broadcast_activity(
        id, entered->active ? models::SessionActivity::active : models::SessionActivity::idle,
        entered->since);
  if (had_attention || broadcast_due || entered) broadcast();
  if (grid) {
    if (debug::sync_debug()) {
      debug::sync_log("grid", debug::format("change session={} new={}x{} at_offset={}", id,
                                            grid->cols, grid->rows, grid->offset));
    }
    broadcast_grid_change(id, *grid);
  }
}

}  // namespace core
