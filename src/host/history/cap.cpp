// Capping a text from its front: where the cut falls, what the cut bytes
// leave behind (the journal of their modes, compacted segments while the
// alternate screen is on), and the plain tail cut of the output handler.
#include <algorithm>
#include <cstring>

#include "host/history/history.hpp"
#include "host/replay_compact/journal_screen.hpp"
#include "host/replay_compact/replay_compact.hpp"

namespace history {

namespace {

constexpr char esc = 0x1b;

// Where a cut asked for at `cut` lands: just before an escape byte when one
// lies within `escape_window` bytes, so the journal sees whole sequences and
// the kept part starts with one; otherwise at the next character start, so
// a long stretch of plain text does not pull the cut far beyond the cap.
std::size_t cut_point(std::string_view text, std::size_t cut) {
  if (cut >= text.size()) return text.size();
  const std::size_t window = std::min(escape_window, text.size() - cut);
  if (const void* found = std::memchr(text.data() + cut, esc, window)) {
    return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  }
  return char_start(text, cut);
}

// absorb_segments over runs that view the cut text. The list's first
// segment lends its buffer to the text compacted and gets it back holding
// the result, so the bytes that stay are not copied at every cut.
void absorb(std::vector<Segment>& segments, std::string_view restored_modes,
            std::span<const GridRun> runs, bool keep,
            replay_compact::journal_screen::Settled& settled) {
  if (!keep) {
    segments.clear();
    settled = {};
    return;
  }
  if (runs.empty()) return;

  std::size_t total_bytes = restored_modes.size();
  for (const Segment& segment : segments) total_bytes += segment.text.size();
  for (const GridRun& run : runs) total_bytes += run.text.size();
  std::string joined;
  std::vector<grid_epochs::Stretch> stretches;
  stretches.reserve(segments.size() + runs.size() + 1);
  std::uint64_t prefix_len = 0;
  if (!segments.empty()) {
    joined = segments.front().text.take();
    stretches.push_back({0, joined.size(), segments.front().cols, segments.front().rows});
  }
  joined.reserve(total_bytes);
  auto append = [&](std::string_view text, std::uint16_t cols, std::uint16_t rows) {
    stretches.push_back({joined.size(), joined.size() + text.size(), cols, rows});
    joined += text;
  };
  if (segments.empty() && !restored_modes.empty()) {
    append(restored_modes, runs.front().cols, runs.front().rows);
    prefix_len = restored_modes.size();
  }
  for (std::size_t i = 1; i < segments.size(); ++i) {
    append(segments[i].text, segments[i].cols, segments[i].rows);
  }
  for (const GridRun& run : runs) append(run.text, run.cols, run.rows);

  std::vector<replay_compact::journal_screen::Piece> pieces =
      replay_compact::journal_screen::compact(std::move(joined), prefix_len, stretches, settled);
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.text.size();
  segments.clear();
  if (total > max_segment_bytes) {
    settled = {};
    return;
  }
  for (auto& piece : pieces) segments.push_back({std::move(piece.text), piece.cols, piece.rows});
}

}  // namespace

std::size_t cut_length(std::string_view text, const journal_modes::JournalModes& journal,
                       std::size_t cap) {
  if (cap >= text.size()) return 0;
  // On the alternate screen every cut compacts the segments again, so a cut
  // there makes room for an eighth of the cap at once.
  const std::size_t keep = journal.alt_screen_on() ? cap - cap / 8 : cap;
  return cut_point(text, text.size() - keep);
}

std::size_t cap_front(std::string_view text, std::uint64_t output_offset,
                      std::span<const grid_epochs::GridEpoch> grids,
                      journal_modes::JournalModes& journal, std::vector<Segment>& segments,
                      std::size_t cap) {
  replay_compact::journal_screen::Settled settled;
  return cap_front(text, output_offset, grids, journal, segments, settled, cap);
}

std::size_t cap_front(std::string_view text, std::uint64_t output_offset,
                      std::span<const grid_epochs::GridEpoch> grids,
                      journal_modes::JournalModes& journal, std::vector<Segment>& segments,
                      replay_compact::journal_screen::Settled& settled, std::size_t cap,
                      const journal_modes::Marks& marks) {
  const std::size_t length = text.size();
  const std::size_t cut = cut_length(text, journal, cap);
  if (cut == 0) return 0;
  const bool alt_before = journal.alt_screen_on();
  const std::string restored = journal.render();

  const std::string_view dropped = text.substr(0, cut);
  journal.record(dropped, marks);
  const bool keep_runs = journal.alt_screen_on();
  std::vector<GridRun> runs;
  std::string shown;
  if (keep_runs) {
    const std::uint64_t text_start = output_offset >= length ? output_offset - length : 0;
    runs = grid_runs(dropped, text_start, grids);
    // A size with no bytes draws nothing.
    std::erase_if(runs, [](const GridRun& run) { return run.text.empty(); });
    // A program on the alternate screen that clears it now and then: what
    // its last clear in the cut hides goes before the compaction's model
    // reads the cut, which then reads little more than the last frame.
    if (runs.size() == 1) {
      const std::vector<replay_compact::Range> hidden =
          replay_compact::hidden_by_clear(runs.front().text, alt_before);
      if (!hidden.empty()) {
        shown =
            replay_compact::keep_outside(runs.front().text, 0, runs.front().text.size(), hidden);
        runs.front().text = shown;
      }
    }
  }
  absorb(segments, restored, runs, keep_runs, settled);
  return cut;
}

void absorb_segments(std::vector<Segment>& segments, std::string_view restored_modes,
                     std::vector<Segment> runs, bool keep) {
  replay_compact::journal_screen::Settled settled;
  absorb_segments(segments, restored_modes, std::move(runs), keep, settled);
}

void absorb_segments(std::vector<Segment>& segments, std::string_view restored_modes,
                     std::vector<Segment> runs, bool keep,
                     replay_compact::journal_screen::Settled& settled) {
  std::vector<GridRun> views;
  views.reserve(runs.size());
  for (const Segment& run : runs) views.push_back({run.text, run.cols, run.rows});
  absorb(segments, restored_modes, views, keep, settled);
}

void keep_tail(std::string& text, std::size_t n) {
  if (text.size() <= n) return;
  text.erase(0, char_start(text, text.size() - n));
}

}  // namespace history
