// What clients do to a running session: type into it, resize it, list it
// and read its output back; and the questions the rest of the core asks of
// the sessions (which are in tab order, who views which, which ask for a
// look, their titles, how many run), so that those sources compile without
// the session's headers.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

// Walks the sessions in tab order, so each remote controller's list comes out in that order. A
// remote controller that views nothing has no entry at all, rather than an empty list.
std::map<std::string, std::vector<std::string>> Inner::viewing_session_ids() const {
  std::map<std::string, std::vector<std::string>> viewing;
  for (const auto& id : ordered_session_ids()) {
    for (const auto& [controller, port] : sessions->at(id).viewports) {
      if (controller.is_remote()) viewing[controller.key].push_back(id);
    }
  }
  return viewing;
}

namespace inner_state {

std::vector<std::string> look_here_session_ids(const Inner& inner) {
  std::vector<std::string> ids;
  for (const auto& [id, session] : *inner.sessions) {
    if (session.attention) ids.push_back(id);
  }
  // Sorting by id makes the answer independent of the map's iteration order; it is not the tab
  // order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool project_has_session(const Inner& inner, std::string_view project_id) {
  // The status is not looked at, so an exited session still in the map counts as well.
  return std::any_of(inner.sessions->begin(), inner.sessions->end(), [&](const auto& entry) {
    return entry.second.session.project_id == project_id;
  });
}

std::vector<models::TerminalSession> sessions_in_tab_order(const Inner& inner) {
  std::vector<models::TerminalSession> list;
  for (const auto& id : inner.ordered_session_ids()) list.push_back(inner.sessions->at(id).session);
  return list;
}

// The session stays in the map with its final state, so it can still be listed; false means only
// that the id is unknown. A second call overwrites the exit code.
bool mark_session_exited(Inner& inner, std::string_view id, std::uint32_t code, activity::Now now) {
  auto it = inner.sessions->find(std::string(id));
  if (it == inner.sessions->end()) return false;
  auto& session = it->second;
  session.session.status = "exited";
  session.session.exit_code = code;
  // A program that ended is idle, and its taskbar entry falls back to clear.
  if (auto change = session.activity.end(now)) session.session.activity_since = change->since;
  // Set whether or not `end` answered a change; only the `activity_since` stamp depends on that.
  session.busy = false;
  session.session.activity = models::SessionActivity::idle;
  session.taskbar.report(models::TaskbarProgress::clear(), now);
  session.session.taskbar = session.taskbar.effective();
  // An empty `since` leaves the stamp already in the record untouched.
  if (!session.taskbar.since().empty()) session.session.taskbar_since = session.taskbar.since();
  session.attention = false;
  return true;
}

// Reads and clears the flag in one step: for a session asking for a look the first call answers
// true and the next false, while none means there is no such session.
std::optional<bool> take_session_attention(Inner& inner, const std::string& id) {
  auto it = inner.sessions->find(id);
  if (it == inner.sessions->end()) return std::nullopt;
  return std::exchange(it->second.attention, false);
}

std::optional<std::string> session_title(const Inner& inner, const std::string& id) {
  auto it = inner.sessions->find(id);
  if (it == inner.sessions->end()) return std::nullopt;
  return it->second.session.title;
}

}  // namespace inner_state

// The second number counts exited sessions too: with one running and active, one running and idle
// and one exited, the answer is {1, 3}.
std::pair<std::size_t, std::size_t> Core::session_counts() {
  auto inner = state_->lock();
  std::size_t active = 0;
  for (const auto& [id, session] : *inner->sessions) {
    if (session.session.status == "running" &&
        session.session.activity == models::SessionActivity::active) {
      ++active;
    }
  }
  return {active, inner->sessions->size()};
}

std::size_t Core::local_terminal_count() {
  auto inner = state_->lock();
  return static_cast<std::size_t>(
      std::count_if(inner->sessions->begin(), inner->sessions->end(), [](const auto& entry) {
        // Hosted sessions are left out because the keeper holds their terminals; the ones counted
        // live only as long as this host.
        return entry.second.session.status == "running" && !entry.second.hosted;
      }));
}

bool Core::has_session(const std::string& session_id) {
  auto inner = state_->lock();
  return inner->sessions->contains(session_id);
}

bool Core::write_input(const std::string& id, std::string bytes) {
  // The sender is copied under the lock and used after its release, so the push never holds up
  // other sessions. The copy also keeps the channel open until this call returns, even if the
  // session is dropped meanwhile.
  WriterSender writer;
  {
    auto inner = state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return false;
    writer = it->second.writer;
  }
  // Taken before the move below, after which `bytes` no longer reliably holds its length for the
  // log line.
  const std::size_t size = bytes.size();
  // True means the block was queued, not that the terminal has read it. With 256 blocks already
  // waiting, the input is dropped and the caller gets false.
  if (writer.push(std::move(bytes)) == WriterQueue::Pushed::queued) return true;
  if (debug::sync_debug()) {
    debug::sync_log("input",
                    debug::format("dropped session={} bytes={} (console not reading)", id, size));
  }
  return false;
}

// The grid epoch that `resize` may answer is discarded, so success says that the session exists,
// not that its size changed.
base::Result<void> Core::resize_session(const std::string& id, std::uint16_t cols,
                                        std::uint16_t rows) {
  auto inner = state_->lock();
  auto it = inner->sessions->find(id);
  if (it == inner->sessions->end()) return base::fail("Session not found.");
  (void)it->second.resize(cols, rows);
  return {};
}

std::vector<models::TerminalSession> Core::list_sessions() {
  auto inner = state_->lock();
  return inner_state::sessions_in_tab_order(*inner);
}

void Core::subscribe_window(const std::string& label, const std::string& session_id) {
  // The temporary lock lasts until the end of this statement, so it covers the whole call. The
  // session id is not checked against the map here.
  state_->lock()->windows.subscribe(label, session_id);
}

}  // namespace core
