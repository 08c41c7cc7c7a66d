// What the overlay node says about itself in `status.json` in its state
// directory: its endpoint id, the relay it is connected to, and a failure.
// The node rewrites the file as it goes; the supervisor reads it on every
// step while the node runs. Pure: the file's bytes in, the record out.
#pragma once

#include <optional>
#include <string_view>

#include "shared/models/overlay.hpp"

namespace overlay_node {

inline constexpr std::string_view status_file_name = "status.json";

// The file's text as a status; none when it is not one (not JSON, a member
// of the wrong kind or given twice, a null `endpointId`). Absent members
// read as empty (`endpointId`) or none; unknown members are skipped.
std::optional<models::OverlayNodeStatus> parse_status(std::string_view text);

}  // namespace overlay_node
