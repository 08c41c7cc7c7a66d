// The desktop window's saved position, size and maximized state, in logical
// points. The host turns each window report into one and keeps it in the
// state file's "windowGeometry"; the desktop application reads it back with
// saved_placement, straight from the file, before it has a host. An older
// build kept it in "window-geometry.json" beside the state file; that file is
// still read when the state file yields none.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"

// The window's records (desktop_pipe/window_records.hpp) are named only: the
// state file's readers get this header, the windows' callers that one.
namespace desktop_pipe {
struct ObservedWindow;
struct Placement;
}  // namespace desktop_pipe

namespace window_geometry {

inline constexpr double default_width = 1320.0;
inline constexpr double default_height = 820.0;
inline constexpr double min_width = 680.0;
inline constexpr double min_height = 560.0;

// The legacy file beside the state file.
inline constexpr const char* legacy_file_name = "window-geometry.json";

struct WindowGeometry {
  double x = 0;
  double y = 0;
  double width = 0;  // while maximized: the width the window had before
  double height = 0;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;

  // The geometry to store after `report`: `stored` itself when the report is
  // of a minimized or zero-sized window; otherwise its position in points,
  // and its size unless maximized (then the stored size, else the default).
  static std::optional<WindowGeometry> from_observed(const std::optional<WindowGeometry>& stored,
                                                     const desktop_pipe::ObservedWindow& report);

  // Where a new window goes: the geometry's position and its size raised to
  // the minimum, maximized only when `may_maximize`; without a geometry the
  // default size and no position.
  static desktop_pipe::Placement placement(const std::optional<WindowGeometry>& geometry,
                                           bool may_maximize);
};

// Reads a whole file's text as one geometry (white space may follow it).
base::Result<WindowGeometry> from_file_text(std::string_view text);

// The "windowGeometry" member of a state file's text, read as any JSON
// object (it need not be a whole state document); none when the text is not
// such an object or the member is absent, null or not a geometry.
std::optional<WindowGeometry> from_state_text(std::string_view text);

// The placement for a new window from the state file in the data directory,
// else the legacy file there, else the default. Never fails, logs nothing,
// writes nothing; takes no lock (the store replaces the file by a rename).
desktop_pipe::Placement saved_placement(bool may_maximize);

// The same, for an explicit data directory.
desktop_pipe::Placement saved_placement_in(const std::filesystem::path& data_dir,
                                           bool may_maximize);

}  // namespace window_geometry

template <>
struct codec::Describe<window_geometry::WindowGeometry> {
  using R = window_geometry::WindowGeometry;
  static constexpr std::string_view name = "WindowGeometry";
  static constexpr auto fields = codec::Fields{
      codec::field("x", &R::x),
      codec::field("y", &R::y),
      codec::field("width", &R::width),
      codec::field("height", &R::height),
      codec::field("maximized", &R::maximized),
  };
};
