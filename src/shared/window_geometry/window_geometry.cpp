/*
 * Converts between three forms of a window's geometry: the report of a live window, the stored
 * record in logical points, and the placement handed to a new window. Reading tries the state
 * file, then the legacy file; a failure to read, parse or decode becomes an empty optional on the
 * way up, and only the placement step turns that into the default size.
 */
#include "shared/window_geometry/window_geometry.hpp"

#include <algorithm>
#include <string>

#include "shared/codec/codec.hpp"
#include "shared/desktop_pipe/window_records.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/paths/paths.hpp"

namespace window_geometry {

namespace {

// The desktop application reads while it may be starting programs: the
// descriptor is close-on-exec.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = host_files::read_whole_file(path);
  // The reason for a failed read is dropped here: callers see only that there is no text.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<WindowGeometry> from_state_file(const std::filesystem::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  return from_state_text(*bytes);
}

// The whole text is the geometry here, while the state file keeps it under one member.
std::optional<WindowGeometry> from_legacy_file(const std::filesystem::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  auto geometry = from_file_text(*bytes);
  if (!geometry) return std::nullopt;
  return *geometry;
}

}  // namespace

std::optional<WindowGeometry> WindowGeometry::from_observed(
    const std::optional<WindowGeometry>& stored, const desktop_pipe::ObservedWindow& report) {
  if (report.minimized || report.width == 0 || report.height == 0) return stored;
  // A factor of zero or less counts as 1, which keeps the divisions below defined. At a factor of
  // 2, a reported width of 2640 is stored as 1320 points.
  const double scale = report.scale_factor > 0 ? report.scale_factor : 1.0;
  WindowGeometry next;
  next.x = report.x / scale;
  next.y = report.y / scale;
  if (report.maximized) {
    // The reported size is that of the maximized window; storing it would lose the size to go back
    // to.
    next.width = stored ? stored->width : default_width;
    next.height = stored ? stored->height : default_height;
    next.maximized = true;
  } else {
    next.width = report.width / scale;
    next.height = report.height / scale;
    next.maximized = false;
  }
  return next;
}

desktop_pipe::Placement WindowGeometry::placement(const std::optional<WindowGeometry>& geometry,
                                                  bool may_maximize) {
  desktop_pipe::Placement placement;
  if (!geometry) {
    placement.size = {default_width, default_height};
    return placement;
  }
  // Each side is raised on its own: a stored 500 by 900 opens as 680 by 900.
  placement.size = {std::max(geometry->width, min_width), std::max(geometry->height, min_height)};
  placement.position = desktop_pipe::Pair{geometry->x, geometry->y};
  placement.maximized = may_maximize && geometry->maximized;
  return placement;
}

base::Result<WindowGeometry> from_file_text(std::string_view text) {
  return codec::from_text<WindowGeometry>(text);
}

std::optional<WindowGeometry> from_state_text(std::string_view text) {
  auto document = codec::parse(text);
  // The kind is checked first because the member lookup below is meant for an object.
  if (!document || document->kind() != codec::Value::Kind::object) return std::nullopt;
  const codec::Value* member = document->find("windowGeometry");
  if (member == nullptr || member->is_null()) return std::nullopt;
  auto geometry = codec::from_value<WindowGeometry>(*member);
  if (!geometry) return std::nullopt;
  return *geometry;
}

desktop_pipe::Placement saved_placement_in(const std::filesystem::path& data_dir,
                                           bool may_maximize) {
  auto geometry = from_state_file(data_dir / paths::state_file_name);
  // Also reached when the state file is readable but its geometry is absent, null or malformed.
  if (!geometry) geometry = from_legacy_file(data_dir / legacy_file_name);
  return WindowGeometry::placement(geometry, may_maximize);
}

desktop_pipe::Placement saved_placement(bool may_maximize) {
  auto dir = paths::app_data_dir();
  if (!dir) return WindowGeometry::placement(std::nullopt, may_maximize);
  return saved_placement_in(*dir, may_maximize);
}

}  // namespace window_geometry
