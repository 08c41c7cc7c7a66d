// Requests on terminal sessions: open, close, rename and order tabs; view a
// session (attach with replay, history, detach, viewport release, viewed
// mark); type into it; report a pane's size; the confirm-close switch and the
// list of running programs. Wherever `cols` and `rows` are both optional, the
// size counts only when both are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shared/codec/codec.hpp"

namespace messages {

// The `target` of "session.confirmClose" when the client leaves it out.
std::string default_close_confirm_target();

}  // namespace messages

namespace messages::client {

struct SessionCreate {
  std::string request_id;
  std::string project_id;
  std::optional<std::string> shell_id;  // none: the default shell
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};

struct SessionClose {
  std::string request_id;
  std::string session_id;
};

struct SessionRename {
  std::string request_id;
  std::string session_id;
  std::string title;
};

struct SessionReorder {
  std::string request_id;
  std::string project_id;
  std::vector<std::string> session_ids;
};

// Starts viewing a session. With `from_offset` and `from_stream` naming a
// place in the current stream, the replay holds only what follows it.
struct SessionAttach {
  std::string request_id;
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool claim = false;  // the session takes this viewer's size
  std::optional<std::uint64_t> from_offset;
  std::optional<std::string> from_stream;
  bool history_tail = false;  // replay from the recent tail
};

struct SessionHistory {
  std::string request_id;
  std::string session_id;
};

struct SessionDetach {
  std::string request_id;
  std::string session_id;
};

// Typed or pasted input; no reply.
struct SessionInput {
  std::string session_id;
  std::string data;
  std::optional<std::uint16_t> cols;  // the typing pane's size
  std::optional<std::uint16_t> rows;
  bool paste = false;
};

// The viewer's pane size; no reply.
struct SessionResize {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool claim = false;
};

// The user has looked at the session; no reply.
struct SessionViewed {
  std::string session_id;
};

// Carried out exactly as SessionDetach.
struct SessionViewportRelease {
  std::string request_id;
  std::string session_id;
};

struct SessionConfirmClose {
  std::string request_id;
  std::string target;  // "desktop" or "mobile"; the host refuses any other
  bool enabled = false;
};

struct SessionProcesses {
  std::string request_id;
  std::string session_id;
};

}  // namespace messages::client

template <>
struct codec::Describe<messages::client::SessionCreate> {
  using R = messages::client::SessionCreate;
  static constexpr std::string_view name = "SessionCreate";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),   codec::field("projectId", &R::project_id),
      codec::field("shellId", &R::shell_id),       codec::field("cols", &R::cols).or_default(),
      codec::field("rows", &R::rows).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::SessionClose> {
  using R = messages::client::SessionClose;
  static constexpr std::string_view name = "SessionClose";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
  };
};

template <>
struct codec::Describe<messages::client::SessionRename> {
  using R = messages::client::SessionRename;
  static constexpr std::string_view name = "SessionRename";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
      codec::field("title", &R::title),
  };
};

template <>
struct codec::Describe<messages::client::SessionReorder> {
  using R = messages::client::SessionReorder;
  static constexpr std::string_view name = "SessionReorder";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("projectId", &R::project_id),
      codec::field("sessionIds", &R::session_ids),
  };
};

template <>
struct codec::Describe<messages::client::SessionAttach> {
  using R = messages::client::SessionAttach;
  static constexpr std::string_view name = "SessionAttach";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
      codec::field("cols", &R::cols),
      codec::field("rows", &R::rows),
      codec::field("claim", &R::claim).or_default(),
      codec::field("fromOffset", &R::from_offset).or_default(),
      codec::field("fromStream", &R::from_stream).or_default(),
      codec::field("historyTail", &R::history_tail).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::SessionHistory> {
  using R = messages::client::SessionHistory;
  static constexpr std::string_view name = "SessionHistory";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
  };
};

template <>
struct codec::Describe<messages::client::SessionDetach> {
  using R = messages::client::SessionDetach;
  static constexpr std::string_view name = "SessionDetach";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
  };
};

template <>
struct codec::Describe<messages::client::SessionInput> {
  using R = messages::client::SessionInput;
  static constexpr std::string_view name = "SessionInput";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),     codec::field("data", &R::data),
      codec::field("cols", &R::cols).or_default(),   codec::field("rows", &R::rows).or_default(),
      codec::field("paste", &R::paste).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::SessionResize> {
  using R = messages::client::SessionResize;
  static constexpr std::string_view name = "SessionResize";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
      codec::field("cols", &R::cols),
      codec::field("rows", &R::rows),
      codec::field("claim", &R::claim).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::SessionViewed> {
  using R = messages::client::SessionViewed;
  static constexpr std::string_view name = "SessionViewed";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id),
  };
};

template <>
struct codec::Describe<messages::client::SessionViewportRelease> {
  using R = messages::client::SessionViewportRelease;
  static constexpr std::string_view name = "SessionViewportRelease";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
  };
};

// `target` has a default but `enabled` after it has none: a two-element array
// fails for `enabled`, at position 2.
template <>
struct codec::Describe<messages::client::SessionConfirmClose> {
  using R = messages::client::SessionConfirmClose;
  static constexpr std::string_view name = "SessionConfirmClose";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("target", &R::target).or_default(&messages::default_close_confirm_target),
      codec::field("enabled", &R::enabled),
  };
};

template <>
struct codec::Describe<messages::client::SessionProcesses> {
  using R = messages::client::SessionProcesses;
  static constexpr std::string_view name = "SessionProcesses";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("sessionId", &R::session_id),
  };
};
