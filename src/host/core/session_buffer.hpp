// A session's kept output as a viewer replays it: the whole of it for a
// window, or a replay from a resume point with where the older output begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/session.hpp"
#include "shared/grid_epochs/grid_epochs.hpp"

namespace core {

// A replay with where the older kept output begins, when it reaches back
// before the replay.
struct SessionBufferReply {
  SessionReplay replay;
  std::optional<std::uint64_t> history_start;
};

// A session's output as a viewer replays it.
struct SessionBuffer {
  std::string text;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::vector<grid_epochs::GridEpoch> grids;
};

}  // namespace core
