// The desktop application's messages to the host, one per JSON frame, tagged
// by "t": the handshake "hello", calls of the host's desktop operations,
// answers to the host's open requests and reports about windows. Nothing is
// sent before the host's welcome; "goodbye" is the last message of an
// application that closes the connection itself.
//
// A "t" this build does not know reads as client_msg::Unknown, which the
// host ignores; the frame layer's {"t":"unknownFrame"} reads the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/codec/union.hpp"
#include "shared/desktop_pipe/hello.hpp"
#include "shared/desktop_pipe/messages_fwd.hpp"
#include "shared/desktop_pipe/open_outcome.hpp"
#include "shared/desktop_pipe/window_records.hpp"

namespace desktop_pipe {

namespace client_msg {
// Calls the desktop operation `op` for the window `label`; a call without an
// id gets no reply. The arguments are passed on whole to the operation, so
// the message holds them as a tree that its readers need not compile.
struct Call {
  std::optional<std::uint64_t> id;
  std::string op;
  std::string label;
  codec::JsonTree args;
};
// Answers the host's "open" with the same request number.
struct Opened {
  std::uint64_t request = 0;
  std::string label;
  OpenOutcome outcome;
};
struct Focused {
  std::string label;
  bool focused = false;
};
struct Geometry {
  ObservedWindow observed;
};
struct Closed {
  std::string label;
  bool by_user = false;
};
// "quit" or "relaunch".
struct Goodbye {
  std::string reason;
};
struct Unknown {};
}  // namespace client_msg

// `ClientMsg`, the union of these, is named in messages_fwd.hpp.

// Reads one message from a JSON frame's body: one JSON object, white space
// around it allowed. The error is the reader's text ("missing field `op`").
base::Result<ClientMsg> read_client_msg(std::string_view text);

namespace frame {
// Compact JSON, "t" first, in a kind-1 frame.
std::string encode_json(const ClientMsg& message);
}  // namespace frame

}  // namespace desktop_pipe

template <>
struct codec::EnumNames<desktop_pipe::OpenOutcome::Kind> {
  static constexpr std::string_view name = "OpenOutcome";
  static constexpr std::array<std::string_view, 3> texts{"window", "noNativeWindow", "failed"};
};

template <>
struct codec::Describe<desktop_pipe::OpenOutcome> {
  using R = desktop_pipe::OpenOutcome;
  static constexpr std::string_view name = "OpenOutcome";
  static constexpr auto fields = codec::Fields{
      codec::field("outcome", &R::outcome),
      codec::field("error", &R::error),
  };
};

template <>
struct codec::Describe<desktop_pipe::client_msg::Call> {
  using R = desktop_pipe::client_msg::Call;
  static constexpr std::string_view name = "Call";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id).null_if_none(),
      codec::field("op", &R::op),
      codec::field("label", &R::label),
      codec::field("args", &R::args).or_default(),
  };
};
template <>
struct codec::Describe<desktop_pipe::client_msg::Opened> {
  using R = desktop_pipe::client_msg::Opened;
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields = codec::Fields{
      codec::field("request", &R::request),
      codec::field("label", &R::label),
      codec::flatten(&R::outcome),
  };
};
template <>
struct codec::Describe<desktop_pipe::client_msg::Focused> {
  using R = desktop_pipe::client_msg::Focused;
  static constexpr std::string_view name = "Focused";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &R::label),
      codec::field("focused", &R::focused),
  };
};
template <>
struct codec::Describe<desktop_pipe::client_msg::Geometry> {
  static constexpr std::string_view name = "Geometry";
  static constexpr auto fields = codec::Fields{
      codec::field("observed", &desktop_pipe::client_msg::Geometry::observed),
  };
};
template <>
struct codec::Describe<desktop_pipe::client_msg::Closed> {
  using R = desktop_pipe::client_msg::Closed;
  static constexpr std::string_view name = "Closed";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &R::label),
      codec::field("byUser", &R::by_user),
  };
};
template <>
struct codec::Describe<desktop_pipe::client_msg::Goodbye> {
  static constexpr std::string_view name = "Goodbye";
  static constexpr auto fields = codec::Fields{
      codec::field("reason", &desktop_pipe::client_msg::Goodbye::reason),
  };
};
template <>
struct codec::Describe<desktop_pipe::client_msg::Unknown> {
  static constexpr std::string_view name = "Unknown";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::UnionDescribe<desktop_pipe::ClientMsg> {
  static constexpr std::string_view name = "ClientMsg";
  static constexpr std::string_view tag = "t";
  static constexpr std::array<codec::Alternative, 8> alternatives{{
      {"hello", "Hello"},
      {"call", "Call"},
      {"opened", "Opened"},
      {"focused", "Focused"},
      {"geometry", "Geometry"},
      {"closed", "Closed"},
      {"goodbye", "Goodbye"},
      {"unknown", "Unknown"},
  }};
};
