// What a viewer replays of a session: the kept output from an inline view's
// start, as a delta from the offset the viewer already holds when that is
// still kept, else whole; and the grid epochs that cut it into segments.
#include "host/core/inner.hpp"
#include "host/core/replay.hpp"
#include "host/core/session.hpp"

namespace core {

namespace {

constexpr std::uint16_t default_cols = 120;
constexpr std::uint16_t default_rows = 30;

// UTF-8 bytes after the first of a character have the form 10xxxxxx: in "é" (C3 A9), 0xA9 & 0xC0
// is 0x80 and matches, while 0xC3 & 0xC0 is 0xC0 and does not.
bool continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

// An inline view replays from whichever of the two views starts later, and view 0 wins a tie. The
// returned source points into this session's history, so it has to be used before the session
// changes or goes away.
ReplaySource ManagedSession::replay_source(bool inline_view) const {
  const history::InlineView* view = &history.views[0];
  if (inline_view && history.views[0].start < history.views[1].start) view = &history.views[1];
  // substr throws when its position lies past the end, so a view start beyond the kept text is cut
  // back and yields an empty replay.
  const std::size_t from = std::min<std::size_t>(view->start, history.text.size());
  ReplaySource source;
  source.text = history.text.substr(from);
  source.view = view;
  // Stream offsets count all output, the kept text only its tail: with output_offset 1000 and 300
  // bytes left to replay, the first of them sits at offset 700.
  source.start = output_offset >= source.text.size() ? output_offset - source.text.size() : 0;
  return source;
}

// Copies the grids, journal and segments out of the session, so that replay_from works from its
// arguments alone.
ReplayInput ManagedSession::replay_input(ReplaySource source) const {
  ReplayInput input;
  input.kept.text = std::move(source.text);
  input.kept.grids = history.grids;
  if (source.view != nullptr) {
    input.kept.journal = source.view->journal;
    input.kept.segments = source.view->segments;
  }
  input.start = source.start;
  input.end_offset = output_offset;
  input.stream_id = stream_id;
  return input;
}

SessionReplay ManagedSession::replay_from(const ReplayInput& input,
                                          const std::optional<ResumePoint>& resume) {
  const history::History& kept = input.kept;
  SessionReplay replay;
  replay.stream_id = input.stream_id;
  replay.end_offset = input.end_offset;
  // A delta needs the same stream and an offset within what is kept, both ends included. Offset 0
  // means the viewer holds nothing and gets the whole replay.
  if (resume && resume->stream_id == input.stream_id && resume->offset != 0 &&
      resume->offset >= input.start && resume->offset <= input.end_offset) {
    const std::uint64_t at = resume->offset - input.start;
    // A delta must not begin inside a UTF-8 character, or its first bytes would decode as garbage.
    // An offset at the very end has no byte to look at and is accepted.
    if (at == kept.text.size() || !continuation(kept.text[at])) {
      replay.start = resume->offset;
      replay.segments = pty_session::replay_segments(kept, input.start, resume->offset);
      // A viewer that is already up to date still gets one empty segment, which carries the grid
      // size in force at its offset.
      if (replay.segments.empty()) {
        const auto in_force =
            grid_epochs::since(kept.grids, resume->offset, default_cols, default_rows);
        replay.segments.push_back({in_force.back().cols, in_force.back().rows, {}});
      }
      return replay;
    }
  }
  replay.segments = pty_session::replay_segments(kept, input.start, std::nullopt);
  return replay;
}

void ManagedSession::begin_replay() {
  restoring = true;
  notices.muted = true;
}

// Must follow begin_replay: replacing notices whole also drops the muted flag set there, along
// with whatever the replayed output left behind in modes, bell and queries.
void ManagedSession::end_replay(bool look_here) {
  live_modes = {};
  attention = look_here;
  notices = {};
  bell = {};
  queries.reset_queries();
  restoring = false;
}

std::optional<grid_epochs::GridEpoch> ManagedSession::note_grid_size(std::uint16_t cols,
                                                                     std::uint16_t rows) {
  if (cols == this->cols && rows == this->rows) return std::nullopt;
  this->cols = cols;
  this->rows = rows;
  const grid_epochs::GridEpoch epoch{output_offset, cols, rows};
  grid_epochs::push(history.grids, epoch);
  return epoch;
}

// The lock is released while the text is fed through on_terminal_data, so the session is looked up
// again afterwards: it may have been closed in between.
void Core::feed_replayed(const std::string& id, std::string text, bool look_here) {
  {
    auto inner = state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return;
    it->second.begin_replay();
  }
  on_terminal_data(id, std::move(text));
  auto inner = state_->lock();
  if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
    it->second.end_replay(look_here);
  }
}

}  // namespace core
