// What the activity sweep measures of one session: recent typing and touch,
// and the prompt the output handler held back while a program ran.
#include "host/core/session.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

namespace {
// Input or a resize this recent means the user is at the session.
constexpr std::chrono::milliseconds touch_window{2500};
// A held prompt is let through after this long without a foreground program.
constexpr std::chrono::milliseconds prompt_hold{500};
}  // namespace

std::string ManagedSession::completion_title() const {
  if (command_title) return *command_title;
  if (command_line) return *command_line;
  return session.title;
}

bool ManagedSession::typing_recently(Mono now) const {
  return activity::latest_within(last_keystroke, std::nullopt, now, touch_window);
}

bool ManagedSession::recently_touched(bool fullscreen, Mono now) const {
  if (fullscreen) return activity::latest_within(last_keystroke, last_resize, now, touch_window);
  return activity::latest_within(last_active_keystroke, std::nullopt, now, touch_window);
}

std::optional<std::vector<tui::ShellMarker>> ManagedSession::release_held_prompt(bool reset,
                                                                                 Mono now) {
  if (!held_markers) return std::nullopt;
  if (reset) {
    held_prompt_timer.reset();
    return std::nullopt;
  }
  if (!held_prompt_timer) held_prompt_timer = now;
  if (now - *held_prompt_timer < prompt_hold) return std::nullopt;
  held_prompt_timer.reset();
  auto markers = std::move(*held_markers);
  held_markers.reset();
  last_prompt_at = held_at;
  if (debug::sync_debug()) {
    debug::sync_log("activity", debug::format("held prompt replayed session={} markers={}",
                                              session.id, markers.size()));
  }
  return markers;
}

}  // namespace core
