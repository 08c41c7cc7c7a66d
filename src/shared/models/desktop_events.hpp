// The small records the host pushes to desktop windows between two full
// states, each under its event name, and the summary of a completion notice
// still waiting for delivery. Written only as value trees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"
#include "shared/models/session.hpp"
#include "shared/models/taskbar.hpp"

namespace models {

// "desktop-focus-session": bring this session of this project to the front.
struct FocusSessionEvent {
  // A static constant is no part of the object: it is missing from the key list below and from ==,
  // so the sender has to pass the event name beside the written record.
  static constexpr std::string_view kEvent = "desktop-focus-session";
  std::string project_id;
  std::string session_id;
  // Holds unless the sender sets another value, and goes out either way, because the key has no
  // skip condition.
  TabPull pull = TabPull::always;

  bool operator==(const FocusSessionEvent&) const = default;
};

// "desktop-grid": the grid is cols by rows from byte `offset` of the output on.
struct TerminalGridEvent {
  static constexpr std::string_view kEvent = "desktop-grid";
  std::string session_id;
  // Both sizes start at 0, which is no usable grid, so whoever fills the event has to set them; 16
  // bits allow at most 65535 each.
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  // Ties the new size to a place in the output, not to the moment the event arrives: with offset
  // 4096, bytes 0 to 4095 belong to the earlier grid and byte 4096 is the first for this one. 64
  // bits keep the count from wrapping once a session has written more than 4 GiB.
  std::uint64_t offset = 0;

  bool operator==(const TerminalGridEvent&) const = default;
};

// "desktop-mode": the kind of program driving the session changed at `offset`.
struct TerminalTuiModeEvent {
  static constexpr std::string_view kEvent = "desktop-mode";
  std::string session_id;
  TuiMode mode = TuiMode::canonical;
  // A byte position, 64 bits wide like the grid event's, so that a mode change can be placed
  // against the output around it.
  std::uint64_t offset = 0;

  bool operator==(const TerminalTuiModeEvent&) const = default;
};

// "desktop-activity"
struct TerminalActivityEvent {
  static constexpr std::string_view kEvent = "desktop-activity";
  std::string session_id;
  SessionActivity activity = SessionActivity::idle;
  // Plain text that nothing here checks or fills in; left unset, it is written as an empty string.
  std::string since;

  bool operator==(const TerminalActivityEvent&) const = default;
};

// "desktop-taskbar": unlike the session record, writes `taskbar` even when clear.
struct TerminalTaskbarEvent {
  static constexpr std::string_view kEvent = "desktop-taskbar";
  std::string session_id;
  // Held by value and not as an optional, so a cleared progress is a state of its own that can
  // replace an earlier one in the window.
  TaskbarProgress taskbar;
  std::string since;

  bool operator==(const TerminalTaskbarEvent&) const = default;
};

// "desktop-completion": a command ran longer than the threshold and finished.
struct TerminalCompletionEvent {
  static constexpr std::string_view kEvent = "desktop-completion";
  std::string notice_id;
  std::string session_id;
  std::string project_id;
  std::string title;
  std::string started_at;
  std::string finished_at;
  // The one part of the notice that may be missing; the other texts are plain strings and are
  // written even when empty.
  std::optional<std::string> body;

  bool operator==(const TerminalCompletionEvent&) const = default;
};

// "desktop-notice-clear": withdraw the completion notices of these sessions.
struct TerminalNoticeClearEvent {
  static constexpr std::string_view kEvent = "desktop-notice-clear";
  // One event can cover several sessions. It names sessions and not notice ids, so it cannot
  // single out one notice of a session.
  std::vector<std::string> session_ids;

  bool operator==(const TerminalNoticeClearEvent&) const = default;
};

// One completion notice waiting for delivery, with the names a list shows.
struct PendingNoticeSummary {
  // Has no event name, unlike the records above. It repeats the completion event's fields and adds
  // the project and tab names, so a list can be shown without looking either up.
  std::string notice_id;
  std::string session_id;
  std::string project_id;
  std::string project_name;
  std::string tab_name;
  std::string title;
  std::string started_at;
  std::string finished_at;
  std::optional<std::string> body;

  bool operator==(const PendingNoticeSummary&) const = default;
};

}  // namespace models

// The specialization has to be declared before anything makes the codec use it for this record,
// hence its place in the header next to the type.
template <>
struct codec::Describe<models::FocusSessionEvent> {
  using R = models::FocusSessionEvent;
  static constexpr std::string_view name = "FocusSessionEvent";
  // The quoted keys are what the windows see; renaming a member leaves them as they are.
  // Comparison takes in a new member by itself, but this list has to be extended by hand.
  static constexpr auto fields = codec::Fields{
      codec::field("projectId", &R::project_id),
      codec::field("sessionId", &R::session_id),
      codec::field("pull", &R::pull),
  };
};

template <>
struct codec::Describe<models::TerminalGridEvent> {
  using R = models::TerminalGridEvent;
  static constexpr std::string_view name = "TerminalGridEvent";
  // The order of the keys has no effect on the output, since the objects of a value tree sort
  // them.
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("cols", &R::cols),
      codec::field("rows", &R::rows),
      codec::field("offset", &R::offset),
  };
};

template <>
struct codec::Describe<models::TerminalTuiModeEvent> {
  using R = models::TerminalTuiModeEvent;
  static constexpr std::string_view name = "TerminalTuiModeEvent";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("mode", &R::mode),
      codec::field("offset", &R::offset),
  };
};

template <>
struct codec::Describe<models::TerminalActivityEvent> {
  using R = models::TerminalActivityEvent;
  static constexpr std::string_view name = "TerminalActivityEvent";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("activity", &R::activity),
      codec::field("since", &R::since),
  };
};

template <>
struct codec::Describe<models::TerminalTaskbarEvent> {
  using R = models::TerminalTaskbarEvent;
  static constexpr std::string_view name = "TerminalTaskbarEvent";
  // No skip_if on "taskbar": with one, a window would never hear that the progress was cleared and
  // would go on showing the old one.
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("taskbar", &R::taskbar),
      codec::field("since", &R::since),
  };
};

template <>
struct codec::Describe<models::TerminalCompletionEvent> {
  using R = models::TerminalCompletionEvent;
  static constexpr std::string_view name = "TerminalCompletionEvent";
  static constexpr auto fields = codec::Fields{
      codec::field("noticeId", &R::notice_id),
      codec::field("sessionId", &R::session_id),
      codec::field("projectId", &R::project_id),
      codec::field("title", &R::title),
      codec::field("startedAt", &R::started_at),
      codec::field("finishedAt", &R::finished_at),
      codec::field("body", &R::body),
  };
};

template <>
struct codec::Describe<models::TerminalNoticeClearEvent> {
  using R = models::TerminalNoticeClearEvent;
  static constexpr std::string_view name = "TerminalNoticeClearEvent";
  // An empty list is written as well, as the key has no skip_if; it then names no session.
  static constexpr auto fields = codec::Fields{
      codec::field("sessionIds", &R::session_ids),
  };
};

template <>
struct codec::Describe<models::PendingNoticeSummary> {
  using R = models::PendingNoticeSummary;
  static constexpr std::string_view name = "PendingNoticeSummary";
  // The keys shared with the completion event are spelled the same, so one reader can handle both;
  // keep them in step when either changes.
  static constexpr auto fields = codec::Fields{
      codec::field("noticeId", &R::notice_id),
      codec::field("sessionId", &R::session_id),
      codec::field("projectId", &R::project_id),
      codec::field("projectName", &R::project_name),
      codec::field("tabName", &R::tab_name),
      codec::field("title", &R::title),
      codec::field("startedAt", &R::started_at),
      codec::field("finishedAt", &R::finished_at),
      codec::field("body", &R::body),
  };
};
