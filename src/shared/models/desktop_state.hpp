// What one desktop window receives: the host snapshot flattened into it,
// followed by the window's own state. Written only as a value tree, whose
// objects sort their keys; a key both parts write (syncDebug) keeps the
// window's value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/enum.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/codec/record.hpp"
#include "shared/codec/value.hpp"
#include "shared/models/firewall.hpp"
#include "shared/models/overlay.hpp"
#include "shared/models/snapshot.hpp"

namespace models {

// Who put the current project into the window.
enum class ProjectOrigin : std::uint8_t { host, user };

// Restored sessions still waiting for a pane to replay them.
struct ResumeState {
  std::vector<std::string> session_ids;

  bool operator==(const ResumeState&) const = default;
};

struct DesktopState {
  HostSnapshot snapshot;
  std::optional<std::string> current_project_id;  // null when the window shows no project
  ProjectOrigin current_project_origin = ProjectOrigin::user;
  std::optional<std::string> selected_session_id;
  bool open_projects_in_new_windows = false;
  bool follow_working_directory = false;
  bool sync_debug = false;
  OverlayState remote_access;
  bool is_default_terminal = false;  // no such system integration on this platform
  bool system_prefers_dark = false;
  FirewallStatus firewall;
  std::optional<ResumeState> resume;
  bool crash_reports = false;
  std::optional<std::string> account_id;
  // The store's desktop preferences as their own writer made them (the store
  // builds on these records, so they arrive already written):
  //   state.desktop_prefs = codec::value_from_tree(codec::to_tree(prefs));
  codec::Value desktop_prefs;
};

}  // namespace models

template <>
struct codec::EnumNames<models::ProjectOrigin> {
  static constexpr std::string_view name = "ProjectOrigin";
  static constexpr std::array<std::string_view, 2> texts{"host", "user"};
};

template <>
struct codec::Describe<models::ResumeState> {
  using R = models::ResumeState;
  static constexpr std::string_view name = "ResumeState";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionIds", &R::session_ids),
  };
};

template <>
struct codec::Describe<models::DesktopState> {
  using R = models::DesktopState;
  static constexpr std::string_view name = "DesktopState";
  static constexpr auto fields = codec::Fields{
      codec::flatten(&R::snapshot),
      codec::field("currentProjectId", &R::current_project_id).null_if_none(),
      codec::field("currentProjectOrigin", &R::current_project_origin),
      codec::field("selectedSessionId", &R::selected_session_id),
      codec::field("openProjectsInNewWindows", &R::open_projects_in_new_windows),
      codec::field("followWorkingDirectory", &R::follow_working_directory),
      codec::field("syncDebug", &R::sync_debug),
      codec::field("remoteAccess", &R::remote_access),
      codec::field("isDefaultTerminal", &R::is_default_terminal),
      codec::field("systemPrefersDark", &R::system_prefers_dark),
      codec::field("firewall", &R::firewall),
      codec::field("resume", &R::resume),
      codec::field("crashReports", &R::crash_reports),
      codec::field("accountId", &R::account_id),
      codec::field("desktopPrefs", &R::desktop_prefs),
  };
};

// A window's whole state is written by its own request and by every
// broadcast: its writer, which reaches every record of the snapshot, is
// compiled once, in desktop_state.cpp, not in each of those sources.
extern template codec::JsonTree codec::to_json_tree<models::DesktopState>(
    const models::DesktopState& value);
