// Any output, cut anywhere, at any pace, for any terminal height: the scan
// never crashes and keeps its state within its bounds, and at one moment in
// time the bytes cut into chunks leave it where the uncut bytes do.
#include "host/tui/tui_scan.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using tui::Clock;
using tui::TuiMode;
using tui::TuiScan;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_bounds(const TuiScan& s, std::uint16_t rows) {
  require(s.carry.size() <= tui::sequence_limit + 1);
  require(s.carry.empty() || (s.carry[0] == '\x1b' && s.dropping == tui::Dropping::nothing));
  require(s.row >= 1 && s.row <= std::max<std::uint16_t>(rows, 1));
  require(!s.rows_drawn.empty() && s.hidden_rows.size() <= s.rows_drawn.size());
  require(s.markers.size() <= tui::findings_limit && s.progress.size() <= tui::findings_limit);
  require(s.commands.size() <= tui::findings_limit && s.titles.size() <= tui::findings_limit);
  // The alternate screen and what was seen on it belong to a full-screen mode.
  if (s.alt_on || s.tui_signs || s.from_alt) require(s.mode == TuiMode::fullscreen);
}

TuiScan comparable(TuiScan s) {
  s.pending_clear.reset();
  s.last_line_end.reset();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first byte chooses the chunk sizes and pauses, the second the
  // terminal's height (0 included).
  const unsigned pattern = data[0];
  const auto rows = static_cast<std::uint16_t>(data[1] % 64);
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);

  TuiScan paced(rows);
  if (pattern & 0x80) paced.hold = (pattern & 0x40) != 0;
  TuiScan cut(rows);
  Clock::time_point now = start;
  std::size_t at = 0;
  for (unsigned round = 0; at < input.size(); ++round) {
    const std::size_t length = 1 + (pattern * (round + 1) * 7 + round) % (pattern % 96 + 1);
    const std::string_view chunk = input.substr(at, length);
    at += chunk.size();
    now += std::chrono::milliseconds((pattern * 37 + round * 101) % 700);

    const std::optional<tui::TuiChange> change = paced.scan(chunk, now, rows);
    check_bounds(paced, rows);
    if (change) require(change->mode == paced.mode && change->offset <= chunk.size());
    if (paced.pending_clear) require(*paced.pending_clear < chunk.size());

    cut.scan(chunk, start, rows);
    check_bounds(cut, rows);
  }

  TuiScan whole(rows);
  whole.scan(input, start, rows);
  check_bounds(whole, rows);
  require(comparable(whole) == comparable(cut));
  return 0;
}
