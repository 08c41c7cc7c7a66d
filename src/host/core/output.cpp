// The output handler in its first form: a chunk of a session's output is
// appended to its history at the session's output offset and handed to the
// windows and clients that show the session. (The stream scanners, notices,
// query answers and activity join it with their own work.)
#include "host/core/core.hpp"
#include "host/core/launchers.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

void Core::on_terminal_data(const std::string& id, std::string text) {
  if (text.empty()) return;
  std::uint64_t offset = 0;
  std::vector<std::string> windows;
  {
    auto inner = state_.lock();
    auto it = inner->sessions.find(id);
    if (it == inner->sessions.end()) return;
    text = launchers::strip_launch_marker(it->second, std::move(text));
    if (text.empty()) return;
    offset = it->second.append_output(text);
    it->second.tui.last_output = clock_->now();
    it->second.tui.last_real_output = it->second.tui.last_output;
    windows = inner->windows.subscribers(id);
  }
  for (const auto& label : windows) link_->emit_data(label, id, offset, text);
  send_terminal_output(id, text, offset);
}

}  // namespace core
