// The history and its two inline views kept consistent through cuts: a view
// is a start index into the history's text, so every cut from the history's
// front moves it.
#include <algorithm>

#include "host/history/history.hpp"

namespace history {

void InlineView::cap_front(std::string_view history, std::uint64_t output_offset,
                           std::span<const grid_epochs::GridEpoch> grids, std::size_t cap,
                           const journal_modes::Marks& marks) {
  start = std::min<std::uint64_t>(start, history.size());
  const auto from = static_cast<std::size_t>(start);
  start += history::cap_front(history.substr(from), output_offset, grids, journal, segments,
                              settled, cap, {marks.at, marks.covered, from});
}

void InlineView::drop_before(std::string_view history, std::uint64_t position,
                             const journal_modes::Marks& marks) {
  if (position <= start || position >= history.size()) return;
  const std::size_t at = char_start(history, static_cast<std::size_t>(position));
  if (at >= history.size()) return;
  const auto from = static_cast<std::size_t>(start);
  journal.record(history.substr(from, at - from), {marks.at, marks.covered, from});
  segments.clear();
  settled = {};
  start = at;
}

void InlineView::rebase(std::uint64_t cut, const journal_modes::JournalModes& history_journal,
                        const std::vector<Segment>& history_segments,
                        const replay_compact::journal_screen::Settled& history_settled) {
  if (start >= cut) {
    start -= cut;
    return;
  }
  start = 0;
  journal = history_journal;
  segments = history_segments;
  settled = history_settled;
}

void History::append(std::string_view output, journal_modes::JournalModes& live, bool controls) {
  const std::size_t at = text.size();
  text.append(output);
  if (!controls) {
    if (marked == at) marked = text.size();
    return;
  }
  // Marks found for output that does not follow what they cover would leave
  // a gap: they stay as they are, and cuts past them read every byte.
  if (marked != at) {
    live.record(output);
    return;
  }
  live.record(output, marks, at);
  marked = text.size();
}

void History::forget_front(std::size_t cut) {
  text.erase_front(cut);
  // The marks that stay move to the front and to their new places in one pass.
  std::size_t kept = 0;
  for (auto it = std::lower_bound(marks.begin(), marks.end(), cut); it != marks.end(); ++it) {
    marks[kept++] = *it - cut;
  }
  marks.resize(kept);
  marked = marked > cut ? marked - cut : 0;
}

void History::cap(std::size_t cap, std::uint64_t output_offset) {
  const std::size_t cut = cut_length(text, journal, cap);
  // A view whose own cut would end where the history's does, or before,
  // starts inside the history's cut once that is made and then takes the
  // history's journal and segments (`rebase`): compacting its own cut bytes
  // would be thrown away, or repeat the history's compaction of the same
  // bytes. Only a view that cuts further than the history (on the
  // alternate screen by its own journal alone) compacts on its own.
  for (InlineView& view : views) {
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(view.start, text.size()));
    const std::size_t own = cut_length(std::string_view(text).substr(from), view.journal, cap);
    if (own == 0) continue;
    if (from + own > cut) {
      view.cap_front(text, output_offset, grids, cap, {marks, marked});
      continue;
    }
    // Let go now: the history's compaction may then grow what it settled
    // and its first segment in place rather than copy them.
    view.settled = {};
    view.segments.clear();
    view.start = 0;
  }
  if (cut == 0) return;
  history::cap_front(text, output_offset, grids, journal, segments, settled, cap, {marks, marked});
  forget_front(cut);
  for (InlineView& view : views) view.rebase(cut, journal, segments, settled);
  // Sizes in force only before the kept text are never asked for again.
  grid_epochs::trim(grids, output_offset - std::min<std::uint64_t>(output_offset, text.size()));
}

bool History::drop_before(std::uint64_t position) {
  for (InlineView& view : views) view.drop_before(text, position, {marks, marked});
  if (position == 0 || position >= text.size()) return false;
  const std::size_t at = char_start(text, static_cast<std::size_t>(position));
  if (at >= text.size()) return false;
  journal.record(std::string_view(text).substr(0, at), {marks, marked});
  forget_front(at);
  // Output before a full-screen clear is never needed again.
  segments.clear();
  settled = {};
  for (InlineView& view : views) view.rebase(at, journal, segments, settled);
  return true;
}

void History::cap_view(std::size_t which, std::size_t cap, std::uint64_t output_offset) {
  if (which >= views.size()) return;
  views[which].cap_front(text, output_offset, grids, cap, {marks, marked});
}

}  // namespace history
