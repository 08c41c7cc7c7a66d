// What a pane replays of a session: its retained output in segments of one
// grid size each, behind the escape text that restores the modes of the
// output already dropped, with the drawing that no longer shows cut out.
#pragma once

#include <cstddef>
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

// A whole replay for a pane that keeps `scrollback` lines above its screen:
// the plain lines that the lines after them would push out of it are left
// out of the segments' texts (see replay_compact::ScrolledPast). Answers the
// bytes left out.
std::size_t leave_out_scrolled(std::vector<models::SessionSegment>& segments,
                               std::size_t scrollback);

}  // namespace core::pty_session
