// The host's messages to the desktop application, one per JSON frame,
// tagged by "t": the welcome, replies to calls, events for the web user
// interface, requests to open and change windows, taskbar progress and the
// notice that the host is leaving. Terminal output does not travel here but
// in data frames. Every member is written, null where absent. A reply's value
// and an event's payload are handed on whole, held as trees that the
// message's readers need not compile.
//
// A "t" this build does not know reads as host_msg::Unknown, which the
// application ignores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/codec/union.hpp"
#include "shared/desktop_pipe/messages_fwd.hpp"
#include "shared/desktop_pipe/welcome.hpp"
#include "shared/desktop_pipe/window_records.hpp"

namespace desktop_pipe {

namespace host_msg {
// The result of the call with this id: `ok` on success, `err` on failure.
struct Reply {
  std::uint64_t id = 0;
  std::optional<codec::JsonTree> ok;
  std::optional<std::string> err;
};
// A named event for the window `label`, or for every window when none.
struct Event {
  std::string event;
  std::optional<std::string> label;
  codec::JsonTree payload;
};
// Asks the application to open a window; it answers "opened" with `request`.
struct Open {
  std::uint64_t request = 0;
  OpenWindow window;
};
struct Window {
  std::string label;
  std::vector<WindowOp> ops;  // applied in order
};
// Progress on the window's taskbar entry: state as in OSC 9;4 (1 value,
// 2 error, 3 indeterminate, 4 paused; 0 is sent as ClearTaskbar), progress
// in percent (0 for state 3).
struct Taskbar {
  std::string label;
  std::uint8_t state = 0;
  std::uint32_t progress = 0;
};
struct ClearTaskbar {
  std::string label;
};
// "handoff" or "exit"; sent at most once per host process.
struct Leaving {
  std::string reason;
};
struct Unknown {};
}  // namespace host_msg

// `HostMsg`, the union of these, is named in messages_fwd.hpp.

// Reads one message from a JSON frame's body: one JSON object, white space
// around it allowed.
base::Result<HostMsg> read_host_msg(std::string_view text);

// The host's open requests are numbered 1, 2, 3... per host process, so a
// number is never reused while the host runs. Any thread.
std::uint64_t next_open_request();

namespace frame {
std::string encode_json(const HostMsg& message);
}  // namespace frame

}  // namespace desktop_pipe

template <>
struct codec::Describe<desktop_pipe::host_msg::Reply> {
  using R = desktop_pipe::host_msg::Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("ok", &R::ok).null_if_none(),
      codec::field("err", &R::err).null_if_none(),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::Event> {
  using R = desktop_pipe::host_msg::Event;
  static constexpr std::string_view name = "Event";
  static constexpr auto fields = codec::Fields{
      codec::field("event", &R::event),
      codec::field("label", &R::label).null_if_none(),
      codec::field("payload", &R::payload).or_default(),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::Open> {
  using R = desktop_pipe::host_msg::Open;
  static constexpr std::string_view name = "Open";
  static constexpr auto fields = codec::Fields{
      codec::field("request", &R::request),
      codec::field("window", &R::window),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::Window> {
  using R = desktop_pipe::host_msg::Window;
  static constexpr std::string_view name = "Window";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &R::label),
      codec::field("ops", &R::ops),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::Taskbar> {
  using R = desktop_pipe::host_msg::Taskbar;
  static constexpr std::string_view name = "Taskbar";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &R::label),
      codec::field("state", &R::state),
      codec::field("progress", &R::progress),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::ClearTaskbar> {
  static constexpr std::string_view name = "ClearTaskbar";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &desktop_pipe::host_msg::ClearTaskbar::label),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::Leaving> {
  static constexpr std::string_view name = "Leaving";
  static constexpr auto fields = codec::Fields{
      codec::field("reason", &desktop_pipe::host_msg::Leaving::reason),
  };
};
template <>
struct codec::Describe<desktop_pipe::host_msg::Unknown> {
  static constexpr std::string_view name = "Unknown";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::UnionDescribe<desktop_pipe::HostMsg> {
  static constexpr std::string_view name = "HostMsg";
  static constexpr std::string_view tag = "t";
  static constexpr std::array<codec::Alternative, 9> alternatives{{
      {"welcome", "Welcome"},
      {"reply", "Reply"},
      {"event", "Event"},
      {"open", "Open"},
      {"window", "Window"},
      {"taskbar", "Taskbar"},
      {"clearTaskbar", "ClearTaskbar"},
      {"leaving", "Leaving"},
      {"unknown", "Unknown"},
  }};
};
