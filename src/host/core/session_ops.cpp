// What clients do to a running session: type into it, resize it, close it,
// list it and read its output back.
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/inner_state.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

bool Core::write_input(const std::string& id, std::string bytes) {
  WriterSender writer;
  {
    auto inner = state_.lock();
    auto it = inner->sessions.find(id);
    if (it == inner->sessions.end()) return false;
    writer = it->second.writer;
  }
  const std::size_t size = bytes.size();
  if (writer.try_send(std::move(bytes))) return true;
  if (debug::sync_debug()) {
    debug::sync_log("input",
                    debug::format("dropped session={} bytes={} (console not reading)", id, size));
  }
  return false;
}

base::Result<void> Core::resize_session(const std::string& id, std::uint16_t cols,
                                        std::uint16_t rows) {
  cols = std::clamp<std::uint16_t>(cols, 2, 1600);
  rows = std::clamp<std::uint16_t>(rows, 1, 500);
  auto inner = state_.lock();
  auto it = inner->sessions.find(id);
  if (it == inner->sessions.end()) return base::fail("Session not found.");
  ManagedSession& session = it->second;
  if (session.cols == cols && session.rows == rows) return {};
  session.cols = cols;
  session.rows = rows;
  // A keeper session's resize only queues a frame; a local one is one ioctl.
  session.master->resize(pty_client::PtySize{rows, cols, 0, 0});
  // A keeper that reports sizes lands the epoch itself, behind the output
  // written before the resize; otherwise it lands here.
  if (!session.keeper_reports_grid) {
    grid_epochs::push(session.history.grids, {session.output_offset, cols, rows});
  }
  return {};
}

bool Core::close_session(const std::string& id) {
  std::optional<ManagedSession> closed;
  {
    auto inner = state_.lock();
    auto it = inner->sessions.find(id);
    if (it == inner->sessions.end()) return false;
    closed.emplace(std::move(it->second));
    inner->sessions.erase(it);
    std::erase(inner->session_order, id);
    inner->session_windows.erase(id);
    inner->size_owners.erase(id);
  }
  if (closed->killer) closed->killer->kill();
  broadcast_to_clients();
  return true;
}

std::vector<models::TerminalSession> Core::list_sessions() {
  auto inner = state_.lock();
  return inner_state::sessions_in_tab_order(*inner);
}

std::optional<SessionBuffer> Core::session_buffer(const std::string& id) {
  auto inner = state_.lock();
  auto it = inner->sessions.find(id);
  if (it == inner->sessions.end()) return std::nullopt;
  const ManagedSession& session = it->second;
  return SessionBuffer{session.history.text, session.history_start(), session.output_offset,
                       session.history.grids};
}

void Core::subscribe_window(const std::string& label, const std::string& session_id) {
  auto inner = state_.lock();
  auto& windows = inner->session_windows[session_id];
  if (std::find(windows.begin(), windows.end(), label) == windows.end()) windows.push_back(label);
}

}  // namespace core
