// The launch states of the sessions that run a launcher's command.
#include "host/core/launchers/launch_hooks.hpp"

#include "host/core/session.hpp"
#include "host/shells/hooks.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/process_tree/process_tree.hpp"

namespace core::launchers {

std::optional<std::uint32_t> launched_shell_of(std::uint32_t pid) {
  return process_tree::unix::launched_shell(pid);
}

void adopt_launched_shell(ManagedSession& session, std::optional<std::uint32_t> shell) {
  // Only a waiting session with a pid of its own can adopt, so a sweep that repeats its answer
  // after the adoption changes nothing.
  if (session.launch.kind != LaunchState::Kind::waiting || !session.pid || !shell) return;
  const std::uint32_t pid = *shell;
  session.launch = LaunchState{LaunchState::Kind::adopted, pid};
  session.pid = pid;
  // These belong to the shell followed until now; kept, they would be taken for the adopted
  // shell's prompts.
  session.last_prompt_at.reset();
  session.held_markers.reset();
  session.held_prompt_timer.reset();
  if (debug::sync_debug()) {
    debug::sync_log("session", debug::format("launcher adopted shell session={} pid={}",
                                             session.session.id, pid));
  }
}

std::string strip_launch_marker(ManagedSession& session, std::string text) {
  if (session.launch.kind == LaunchState::Kind::plain) return text;
  // The status is set once the adopted shell's marker was seen. Every later chunk is swallowed
  // whole, before any parsing.
  if (session.launched_status) return {};
  const auto marker = shells::parse_launched_marker(text);
  if (!marker) return text;
  if (session.launch.kind == LaunchState::Kind::adopted) {
    session.launched_status = static_cast<std::uint32_t>(marker->status);
    if (session.killer) session.killer->kill();
    if (debug::sync_debug()) {
      debug::sync_log("session", debug::format("launcher shell exited session={} code={}",
                                               session.session.id, marker->status));
    }
    // With a marker from 2 to 10 in a chunk of 15, an adopted session keeps bytes 0 and 1 only.
    text.resize(marker->start);
    return text;
  }
  // The waiting case: the tab lives on as a plain shell, so only the marker goes. With the same
  // marker, the 5 bytes after it stay, and later chunks pass unparsed.
  session.launch.kind = LaunchState::Kind::plain;
  text.erase(marker->start, marker->end - marker->start);
  return text;
}

}  // namespace core::launchers
