// Completion and terminal notices on the desktop: the windows are told with
// "desktop-completion" and decide what to show; with no window to tell, the
// host posts a system notification itself (when its switch is on), and a
// click on it brings the session forward.

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notice_labels.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "host/desktop_notices/completion.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::notices {

void Notices::notify_desktop_completion(models::TerminalCompletionEvent notice) {
  std::vector<std::string> windows;
  bool enabled = false;
  std::pair<std::string, std::string> labels;
  core_.with_inner([&](Inner& inner) {
    windows = inner.windows.notice_targets(notice.session_id);
    const auto& settings = inner.store.state().settings;
    enabled = notice.body ? settings.forward_terminal_notices : settings.completion_notice_enabled;
    labels = notice_labels(inner, notice.project_id, notice.session_id);
  });
  if (debug::sync_debug()) {
    debug::sync_log("completion",
                    debug::format("desktop notice session={} terminal={} windows={}",
                                  notice.session_id, notice.body.has_value(), windows.size()));
  }
  if (!windows.empty()) {
    for (const auto& label : windows) {
      codec::JsonTree value;
      try {
        value = codec::to_json_tree(notice);
      } catch (const std::exception& error) {
        debug::log("openwin", debug::format("could not serialize {} for {}: {}", notice.kEvent,
                                            label, error.what()));
        continue;
      }
      core_.link().emit_to(label, notice.kEvent, value.get());
    }
    return;
  }
  if (!enabled) return;
  auto [heading, message] = desktop_notices::completion_notice_text(labels.first, labels.second,
                                                                    notice.title, notice.body);
  post_completion_notice(notice.session_id, notice.project_id, heading, message);
}

void Notices::post_completion_notice(const std::string& session_id, const std::string& project_id,
                                     const std::string& heading, const std::string& message) {
  // The click may come long after Core is gone; it then does nothing.
  desktop_notices::show_completion(
      heading, message, [weak = core_.weak_from_this(), session_id, project_id] {
        if (auto core = weak.lock()) {
          core->windows().surface_session("toast", models::TabPull::always, project_id, session_id);
        }
      });
}

}  // namespace core::notices
