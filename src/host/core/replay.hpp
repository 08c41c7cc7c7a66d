// What a pane replays of a session: its retained output in segments of one
// grid size each, behind the escape text that restores the modes of the
// output already dropped, with the drawing that no longer shows cut out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/history/history.hpp"
#include "shared/models/session.hpp"

namespace core::pty_session {

// `start` is the stream offset of the history text's first byte. A full
// replay (no `resume`) starts with the modes prefix; a replay from `resume`
// (an offset inside the retained text) sends the text from there without
// it. A resume point at the end of the text yields no segment. When output
// cut from the text's front while a full-screen program drew left compacted
// segments, a full replay starts with them instead of the modes prefix.
std::vector<models::SessionSegment> replay_segments(const history::History& history,
                                                    std::uint64_t start,
                                                    std::optional<std::uint64_t> resume);

}  // namespace core::pty_session
