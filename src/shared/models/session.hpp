// A terminal session as every client sees it (one tab, always a member of one
// project), its state enumerations, the focus hint, and the replay records a
// viewer gets when it attaches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"
#include "shared/models/taskbar.hpp"

namespace models {

// The kind of program driving the terminal.
enum class TuiMode : std::uint8_t {
  canonical,   // ordinary line output
  inline_,     // "inline": redraws within the normal screen
  fullscreen,  // takes over the whole screen
};

enum class SessionActivity : std::uint8_t { idle, active };

// Whether a request to show a session brings its tab forward in any case or
// only when the window is the front window.
enum class TabPull : std::uint8_t { always, when_focused };

struct TerminalSession {
  std::string id;
  std::string project_id;
  std::string title;
  bool title_renamed = false;  // the user gave the tab its title
  std::string cwd;
  std::string shell_id;
  std::string status;  // "running", then "exited"
  std::string created_at;
  std::optional<std::uint32_t> exit_code;  // set together with "exited"
  TuiMode tui_mode = TuiMode::canonical;
  SessionActivity activity = SessionActivity::idle;
  std::optional<std::string> activity_since;
  std::optional<std::string> interacted_at;
  TaskbarProgress taskbar;
  std::optional<std::string> taskbar_since;
  bool fullscreen_app = false;

  bool operator==(const TerminalSession&) const = default;
};

// A stretch of replay text written at one grid size.
struct SessionSegment {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string data;

  bool operator==(const SessionSegment&) const = default;
};

// The replay a desktop window receives when it attaches to a session; the
// offsets count bytes of the output stream named by stream_id.
struct SessionSnapshot {
  std::vector<SessionSegment> segments;  // oldest first
  std::uint64_t end_offset = 0;
  std::optional<std::uint64_t> start_offset;
  std::string stream_id;

  bool operator==(const SessionSnapshot&) const = default;
};

}  // namespace models

template <>
struct codec::EnumNames<models::TuiMode> {
  static constexpr std::string_view name = "TuiMode";
  static constexpr std::array<std::string_view, 3> texts{"canonical", "inline", "fullscreen"};
};

template <>
struct codec::EnumNames<models::SessionActivity> {
  static constexpr std::string_view name = "SessionActivity";
  static constexpr std::array<std::string_view, 2> texts{"idle", "active"};
};

template <>
struct codec::EnumNames<models::TabPull> {
  static constexpr std::string_view name = "TabPull";
  static constexpr std::array<std::string_view, 2> texts{"always", "whenFocused"};
};

template <>
struct codec::Describe<models::TerminalSession> {
  using R = models::TerminalSession;
  static constexpr std::string_view name = "TerminalSession";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("projectId", &R::project_id),
      codec::field("title", &R::title),
      codec::field("titleRenamed", &R::title_renamed).or_default(),
      codec::field("cwd", &R::cwd),
      codec::field("shellId", &R::shell_id),
      codec::field("status", &R::status),
      codec::field("createdAt", &R::created_at),
      codec::field("exitCode", &R::exit_code),
      codec::field("tuiMode", &R::tui_mode).or_default(),
      codec::field("activity", &R::activity).or_default(),
      codec::field("activitySince", &R::activity_since),
      codec::field("interactedAt", &R::interacted_at),
      codec::field("taskbar", &R::taskbar).or_default().skip_if(models::is_clear),
      codec::field("taskbarSince", &R::taskbar_since),
      codec::field("fullscreenApp", &R::fullscreen_app).or_default().skip_if(codec::is_false),
  };
};

template <>
struct codec::Describe<models::SessionSegment> {
  using R = models::SessionSegment;
  static constexpr std::string_view name = "SessionSegment";
  static constexpr auto fields = codec::Fields{
      codec::field("cols", &R::cols),
      codec::field("rows", &R::rows),
      codec::field("data", &R::data),
  };
};

template <>
struct codec::Describe<models::SessionSnapshot> {
  using R = models::SessionSnapshot;
  static constexpr std::string_view name = "SessionSnapshot";
  static constexpr auto fields = codec::Fields{
      codec::field("segments", &R::segments),
      codec::field("endOffset", &R::end_offset),
      codec::field("startOffset", &R::start_offset),
      codec::field("streamId", &R::stream_id),
  };
};
