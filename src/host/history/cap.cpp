// Capping a text from its front: where the cut falls, what the cut bytes
// leave behind (the journal of their modes, compacted segments while the
// alternate screen is on), and the plain tail cut of the output handler.
#include <algorithm>
#include <cstring>

#include "host/history/history.hpp"
#include "host/replay_compact/journal_screen.hpp"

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

}  // namespace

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
  if (cap >= length) return 0;
  const bool alt_before = journal.alt_screen_on();
  const std::string restored = journal.render();
  // On the alternate screen every cut compacts the segments again, so a cut
  // there makes room for an eighth of the cap at once.
  const std::size_t keep = alt_before ? cap - cap / 8 : cap;
  const std::size_t cut = cut_point(text, length - keep);
  if (cut == 0) return 0;

  const std::string_view dropped = text.substr(0, cut);
  journal.record(dropped, marks);
  const bool keep_runs = journal.alt_screen_on();
  std::vector<Segment> runs;
  if (keep_runs) {
    const std::uint64_t text_start = output_offset >= length ? output_offset - length : 0;
    for (const GridRun& run : grid_runs(dropped, text_start, grids)) {
      if (run.text.empty()) continue;  // a size with no bytes draws nothing
      runs.push_back({std::string(run.text), run.cols, run.rows});
    }
  }
  absorb_segments(segments, restored, std::move(runs), keep_runs, settled);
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
  if (!keep) {
    segments.clear();
    settled = {};
    return;
  }
  if (runs.empty()) return;

  std::string joined;
  std::vector<grid_epochs::Stretch> stretches;
  std::uint64_t prefix_len = 0;
  auto append = [&](std::string_view text, std::uint16_t cols, std::uint16_t rows) {
    stretches.push_back({joined.size(), joined.size() + text.size(), cols, rows});
    joined += text;
  };
  std::size_t total_bytes = restored_modes.size();
  for (const Segment& segment : segments) total_bytes += segment.text.size();
  for (const Segment& run : runs) total_bytes += run.text.size();
  joined.reserve(total_bytes);
  if (segments.empty() && !restored_modes.empty()) {
    append(restored_modes, runs.front().cols, runs.front().rows);
    prefix_len = restored_modes.size();
  }
  for (const Segment& segment : segments) append(segment.text, segment.cols, segment.rows);
  for (const Segment& run : runs) append(run.text, run.cols, run.rows);

  std::vector<replay_compact::journal_screen::Piece> pieces =
      replay_compact::journal_screen::compact(joined, prefix_len, stretches, settled);
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.text.size();
  segments.clear();
  if (total > max_segment_bytes) {
    settled = {};
    return;
  }
  for (auto& piece : pieces) segments.push_back({std::move(piece.text), piece.cols, piece.rows});
}

void keep_tail(std::string& text, std::size_t n) {
  if (text.size() <= n) return;
  text.erase(0, char_start(text, text.size() - n));
}

}  // namespace history
