// Terminal settings that take effect at once: the default shell (and
// switching a tab's shell), the colour schemes and the completion notices.
//
// A setting whose save fails keeps its change in memory (the next save
// writes it) and is shown to windows and clients like any other; the
// caller gets the save's error.
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/notices/notices.hpp"
#include "host/models/scheme.hpp"

namespace core {

base::Result<void> Core::change_setting(const std::function<void(store::Settings&)>& change) {
  base::Result<void> saved;
  {
    auto inner = state_.lock();
    change(inner->store.state().settings);
    saved = inner->store.save();
  }
  broadcast();
  return saved;
}

base::Result<void> Core::set_default_shell(const std::string& shell_id) {
  {
    auto inner = state_.lock();
    const auto shells = inner_state::all_shells(*inner);
    if (std::none_of(shells.begin(), shells.end(),
                     [&](const auto& profile) { return profile.id == shell_id; })) {
      return base::fail("Shell profile not found.");
    }
  }
  return change_setting([&](store::Settings& settings) { settings.default_shell_id = shell_id; });
}

base::Result<std::optional<models::TerminalSession>> Core::select_shell(
    std::optional<std::string> session_id, const std::string& shell_id) {
  if (auto set = set_default_shell(shell_id); !set) return std::move(set).take_error();
  if (!session_id) return std::optional<models::TerminalSession>{};
  std::string project_id;
  GridSize size;
  bool entered = false;
  {
    auto inner = state_.lock();
    auto it = inner->sessions.find(*session_id);
    if (it == inner->sessions.end() || it->second.session.shell_id == shell_id) {
      return std::optional<models::TerminalSession>{};
    }
    project_id = it->second.session.project_id;
    size = GridSize{it->second.cols, it->second.rows};
    entered = it->second.entered;
  }
  auto created = create_session(project_id, shell_id, size);
  if (!created) return std::move(created).take_error();
  if (!entered) close_session(*session_id);
  return std::optional<models::TerminalSession>(std::move(*created));
}

base::Result<void> Core::set_terminal_theme(std::string dark_scheme_id, std::string light_scheme_id,
                                            std::optional<bool> high_contrast) {
  const std::string dark = models::scheme_or_default(dark_scheme_id, true).id;
  const std::string light = models::scheme_or_default(light_scheme_id, false).id;
  base::Result<void> saved;
  {
    auto inner = state_.lock();
    saved = inner->store.set_terminal_theme(dark, light, high_contrast);
  }
  broadcast();
  return saved;
}

base::Result<void> Core::set_completion_notice_threshold(std::uint64_t ms) {
  const std::uint64_t snapped = models::completion_notice_step(ms);
  return change_setting(
      [&](store::Settings& settings) { settings.completion_notice_threshold_ms = snapped; });
}

}  // namespace core
