// What clients do to a running session: type into it, resize it, list it
// and read its output back; and what the snapshot reads of the sessions
// and the notices read and clear of them (who views which, which ask for a
// look, their titles), so that their sources compile without the session's
// headers.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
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
  std::sort(ids.begin(), ids.end());
  return ids;
}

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

bool Core::write_input(const std::string& id, std::string bytes) {
  WriterSender writer;
  {
    auto inner = state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return false;
    writer = it->second.writer;
  }
  const std::size_t size = bytes.size();
  if (writer.push(std::move(bytes)) == WriterQueue::Pushed::queued) return true;
  if (debug::sync_debug()) {
    debug::sync_log("input",
                    debug::format("dropped session={} bytes={} (console not reading)", id, size));
  }
  return false;
}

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
  state_->lock()->windows.subscribe(label, session_id);
}

}  // namespace core
