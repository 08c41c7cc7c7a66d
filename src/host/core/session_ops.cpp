// What clients do to a running session: type into it, resize it, list it
// and read its output back.
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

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
