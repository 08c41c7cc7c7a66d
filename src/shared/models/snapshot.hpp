// The host snapshot: everything a client needs to draw its screens, sent to
// remote clients inside server messages and flattened into each desktop
// window's state. Built afresh for every send.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"
#include "shared/models/account_device.hpp"
#include "shared/models/device.hpp"
#include "shared/models/overlay.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/project.hpp"
#include "shared/models/session.hpp"
#include "shared/models/shell.hpp"
#include "shared/models/theme.hpp"

namespace models {

struct HostInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string os;
  std::string key_fingerprint;  // of the host key the gate last reported; empty until known
  std::optional<std::string> account_ca_fingerprint;
  bool account_ca_refused = false;

  bool operator==(const HostInfo&) const = default;
};

// The host serves files over HTTP; written as {}, its presence is all it says.
struct FileServerInfo {
  bool operator==(const FileServerInfo&) const = default;
};

struct HostSnapshot {
  // Compiled once in snapshot.cpp: inlined, the copies, the destructor and
  // the comparison of every member record were emitted in each source that
  // builds or sends a snapshot.
  HostSnapshot();
  HostSnapshot(const HostSnapshot& other);
  HostSnapshot(HostSnapshot&& other) noexcept;
  HostSnapshot& operator=(const HostSnapshot& other);
  HostSnapshot& operator=(HostSnapshot&& other) noexcept;
  ~HostSnapshot();

  HostInfo host;
  std::vector<Project> projects;  // in the user's order
  // The host's tab order first, then the others by createdAt and id.
  std::vector<TerminalSession> sessions;
  std::vector<AuthorizedDevice> devices;
  std::vector<std::string> desktop_active_session_ids;  // ascending, no repeats
  std::vector<std::string> look_here_session_ids;       // ascending
  std::vector<ShellProfile> shells;
  std::string default_shell_id;
  TerminalThemeSettings terminal_theme;
  std::uint64_t completion_notice_threshold_ms = 0;  // one of kCompletionNoticeSteps
  bool completion_notice_enabled = false;
  bool mobile_completion_notice_enabled = false;
  bool keep_device_awake = false;
  bool keep_screen_on = false;
  bool terminal_path_links = false;
  bool confirm_close_running = false;
  bool confirm_close_running_mobile = false;
  bool forward_terminal_notices = false;
  std::vector<AccountDevice> account_devices;  // empty while the host holds no host secret
  // Keyed by device id, ascending.
  std::map<std::string, std::vector<PortBridgeStatus>> port_bridge_statuses;
  std::optional<FileServerInfo> file_server;
  bool sync_debug = false;
  std::optional<HostOverlay> overlay;

  bool operator==(const HostSnapshot& other) const;
};

// The steps, in milliseconds, a completion-notice threshold is shown as.
inline constexpr std::uint64_t kCompletionNoticeSteps[] = {
    5000, 8000, 15000, 30000, 60000, 120000, 240000, 480000, 900000, 1800000, 3600000};

// The step nearest to the configured threshold; a tie goes to the smaller.
std::uint64_t completion_notice_step(std::uint64_t configured_ms);

}  // namespace models

template <>
struct codec::Describe<models::HostInfo> {
  using R = models::HostInfo;
  static constexpr std::string_view name = "HostInfo";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("version", &R::version),
      codec::field("os", &R::os),
      codec::field("keyFingerprint", &R::key_fingerprint)
          .or_default()
          .skip_if(codec::is_empty<std::string>),
      codec::field("accountCaFingerprint", &R::account_ca_fingerprint),
      codec::field("accountCaRefused", &R::account_ca_refused)
          .or_default()
          .skip_if(codec::is_false),
  };
};

template <>
struct codec::Describe<models::FileServerInfo> {
  static constexpr std::string_view name = "FileServerInfo";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<models::HostSnapshot> {
  using R = models::HostSnapshot;
  static constexpr std::string_view name = "HostSnapshot";
  static constexpr auto fields = codec::Fields{
      codec::field("host", &R::host),
      codec::field("projects", &R::projects),
      codec::field("sessions", &R::sessions),
      codec::field("devices", &R::devices),
      codec::field("desktopActiveSessionIds", &R::desktop_active_session_ids),
      codec::field("lookHereSessionIds", &R::look_here_session_ids),
      codec::field("shells", &R::shells),
      codec::field("defaultShellId", &R::default_shell_id),
      codec::field("terminalTheme", &R::terminal_theme),
      codec::field("completionNoticeThresholdMs", &R::completion_notice_threshold_ms),
      codec::field("completionNoticeEnabled", &R::completion_notice_enabled),
      codec::field("mobileCompletionNoticeEnabled", &R::mobile_completion_notice_enabled),
      codec::field("keepDeviceAwake", &R::keep_device_awake),
      codec::field("keepScreenOn", &R::keep_screen_on),
      codec::field("terminalPathLinks", &R::terminal_path_links),
      codec::field("confirmCloseRunning", &R::confirm_close_running),
      codec::field("confirmCloseRunningMobile", &R::confirm_close_running_mobile),
      codec::field("forwardTerminalNotices", &R::forward_terminal_notices),
      codec::field("accountDevices", &R::account_devices)
          .or_default()
          .skip_if(codec::is_empty<std::vector<models::AccountDevice>>),
      codec::field("portBridgeStatuses", &R::port_bridge_statuses),
      codec::field("fileServer", &R::file_server),
      codec::field("syncDebug", &R::sync_debug).or_default().skip_if(codec::is_false),
      codec::field("overlay", &R::overlay),
  };
};
