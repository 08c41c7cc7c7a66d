// The window records that cross the desktop pipe: a window the host asks the
// application to open (OpenWindow with its Placement), operations on an open
// window (WindowOp), and a window's geometry as the application sees it
// (ObservedWindow). Both ends use these one definitions and their one JSON
// form; absent optional members are written as null.
//
// Placement is in logical points; ObservedWindow is in physical pixels with
// the scale factor that relates the two (logical = physical / scale_factor).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shared/codec/record.hpp"
#include "shared/codec/union.hpp"

namespace desktop_pipe {

// Two 64-bit floats, written as a two-element array.
using Pair = std::array<double, 2>;

struct Placement {
  Pair size{};                   // inner (content) width and height
  std::optional<Pair> position;  // top-left corner; none lets the application choose
  bool maximized = false;
};

struct OpenWindow {
  std::string label;  // "terminal-" and a UUID; names the window from then on
  std::string title;
  bool may_maximize = false;  // already folded into placement->maximized
  bool visible = false;
  bool focus = false;
  std::optional<Placement> placement;
};

namespace window_op {
struct Unminimize {};
struct Show {};
struct Focus {};
struct Destroy {};
struct SetTitle {
  std::string title;
};
}  // namespace window_op

// One operation on an open window; a list of them is applied in order.
using WindowOp = std::variant<window_op::Unminimize, window_op::Show, window_op::Focus,
                              window_op::Destroy, window_op::SetTitle>;

struct ObservedWindow {
  bool minimized = false;
  bool maximized = false;
  std::int32_t x = 0;  // outer frame, physical pixels; negative left of the main display
  std::int32_t y = 0;
  std::uint32_t width = 0;  // inner size, physical pixels
  std::uint32_t height = 0;
  double scale_factor = 1.0;

  bool operator==(const ObservedWindow&) const = default;
};

// Reads and writes a Pair as a two-element array, and an optional one as
// null when none.
struct PairCodec {
  static void write(codec::Sink& sink, const Pair& pair);
  static bool read(const codec::Value& v, Pair& out, std::string& error);
  static std::string expecting() { return "a tuple of size 2"; }
};
struct OptionalPairCodec {
  static void write(codec::Sink& sink, const std::optional<Pair>& pair);
  static bool read(const codec::Value& v, std::optional<Pair>& out, std::string& error);
  static std::string expecting() { return "option"; }
};

}  // namespace desktop_pipe

template <>
struct codec::Describe<desktop_pipe::Placement> {
  using R = desktop_pipe::Placement;
  static constexpr std::string_view name = "Placement";
  static constexpr auto fields = codec::Fields{
      codec::field("size", &R::size).with<desktop_pipe::PairCodec>(),
      codec::field("position", &R::position).null_if_none().with<desktop_pipe::OptionalPairCodec>(),
      codec::field("maximized", &R::maximized),
  };
};

template <>
struct codec::Describe<desktop_pipe::OpenWindow> {
  using R = desktop_pipe::OpenWindow;
  static constexpr std::string_view name = "OpenWindow";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &R::label),
      codec::field("title", &R::title),
      codec::field("mayMaximize", &R::may_maximize),
      codec::field("visible", &R::visible),
      codec::field("focus", &R::focus),
      codec::field("placement", &R::placement).null_if_none(),
  };
};

template <>
struct codec::Describe<desktop_pipe::window_op::Unminimize> {
  static constexpr std::string_view name = "Unminimize";
  static constexpr auto fields = codec::Fields{};
};
template <>
struct codec::Describe<desktop_pipe::window_op::Show> {
  static constexpr std::string_view name = "Show";
  static constexpr auto fields = codec::Fields{};
};
template <>
struct codec::Describe<desktop_pipe::window_op::Focus> {
  static constexpr std::string_view name = "Focus";
  static constexpr auto fields = codec::Fields{};
};
template <>
struct codec::Describe<desktop_pipe::window_op::Destroy> {
  static constexpr std::string_view name = "Destroy";
  static constexpr auto fields = codec::Fields{};
};
template <>
struct codec::Describe<desktop_pipe::window_op::SetTitle> {
  static constexpr std::string_view name = "SetTitle";
  static constexpr auto fields = codec::Fields{
      codec::field("title", &desktop_pipe::window_op::SetTitle::title),
  };
};

template <>
struct codec::UnionDescribe<desktop_pipe::WindowOp> {
  static constexpr std::string_view name = "WindowOp";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<codec::Alternative, 5> alternatives{{
      {"unminimize", "Unminimize"},
      {"show", "Show"},
      {"focus", "Focus"},
      {"destroy", "Destroy"},
      {"setTitle", "SetTitle"},
  }};
};

template <>
struct codec::Describe<desktop_pipe::ObservedWindow> {
  using R = desktop_pipe::ObservedWindow;
  static constexpr std::string_view name = "ObservedWindow";
  static constexpr auto fields = codec::Fields{
      codec::field("minimized", &R::minimized),
      codec::field("maximized", &R::maximized),
      codec::field("x", &R::x),
      codec::field("y", &R::y),
      codec::field("width", &R::width),
      codec::field("height", &R::height),
      codec::field("scaleFactor", &R::scale_factor),
  };
};
