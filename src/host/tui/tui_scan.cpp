// The scan's entry and its time rules. Before a chunk is read, a mode that
// is not "canonical" may end because the program went quiet: the alternate
// screen was left and nothing came for 300 ms, or an inline program's output
// settled at a line start. Such a chunk is not read at all: the change is
// answered at its start, and whatever the chunk holds is shell output.
#include "host/tui/tui_scan.hpp"

#include <algorithm>
#include <limits>

#include "host/tui/byte_pass.hpp"

namespace tui {

namespace {

using namespace std::chrono_literals;

// How long an inline program's output must rest at a line start, and how
// close to that line end its last output must be, before it counts as gone.
constexpr Clock::duration settle_time = 500ms;
// How long after leaving the alternate screen a program counts as gone.
constexpr Clock::duration alt_exit_time = 300ms;
// A burst of shell output after this long starts a new picture of the rows.
constexpr Clock::duration fresh_output_time = 500ms;

// Time from `earlier` to `now`, never negative.
Clock::duration since(Clock::time_point earlier, Clock::time_point now) {
  return now > earlier ? now - earlier : Clock::duration::zero();
}

Clock::duration quiet_for(const TuiScan& s, Clock::time_point now) {
  return s.last_output ? since(*s.last_output, now) : Clock::duration::zero();
}

bool settled_after(const TuiScan& s, Clock::duration quiet) {
  if (!s.last_line_end || !s.last_output || s.cursor_hidden) return false;
  return since(*s.last_line_end, *s.last_output) <= settle_time && quiet >= settle_time;
}

// Whatever set `hold` knows better than the quiet rule: it keeps an inline
// program only when true, and gives a full-screen one up only when false.
bool held(const TuiScan& s) {
  if (s.mode == TuiMode::inline_) return s.hold == true;
  return s.hold != false;
}

void forget_rows(TuiScan& s) {
  std::fill(s.rows_drawn.begin(), s.rows_drawn.end(), false);
  s.hidden_rows.clear();
}

}  // namespace

namespace detail {

std::optional<TuiChange> raise(TuiScan& s, TuiMode to, std::string_view why, std::uint64_t offset,
                               bool alt_entry, std::uint16_t rows) {
  if (to <= s.mode) return std::nullopt;
  if (s.mode == TuiMode::canonical) {
    s.alt_left = false;
    s.region_set = false;
    s.hidden_rows.clear();
    s.rows_drawn.assign(std::max<std::size_t>(std::size_t{rows} + 1, 2), false);
  }
  s.mode = to;
  if (alt_entry) s.from_alt = true;
  return TuiChange{why, offset, to, alt_entry, false};
}

TuiChange end_mode(TuiScan& s, std::string_view why, std::uint64_t offset) {
  const bool after_alt = s.alt_left;
  s.mode = TuiMode::canonical;
  s.sync_depth = 0;
  s.from_alt = false;
  s.alt_left = false;
  s.alt_on = false;
  s.region_set = false;
  s.tui_signs = false;
  forget_rows(s);
  return TuiChange{why, offset, TuiMode::canonical, false, after_alt};
}

}  // namespace detail

std::optional<TuiChange> TuiScan::scan(std::string_view chunk, Clock::time_point now,
                                       std::uint16_t rows) {
  const TuiMode start = mode;
  // Reset even when the chunk is not read, so that a clear found in an
  // earlier chunk is never taken for a place in this one.
  pending_clear.reset();

  if (mode != TuiMode::canonical) {
    const Clock::duration quiet = quiet_for(*this, now);
    std::string_view why;
    if (!cursor_hidden && alt_left && from_alt && quiet >= alt_exit_time) {
      why = reason::alt_exit;
    } else if (!from_alt && settled_after(*this, quiet) && !osc133_seen && !held(*this)) {
      why = reason::exit_quiet;
    }
    if (!why.empty()) {
      // The chunk is skipped, so a sequence left unfinished before it cannot
      // be continued by the chunk after it.
      carry.clear();
      dropping = Dropping::nothing;
      return detail::end_mode(*this, why, 0);
    }
  }

  detail::PassResult pass;
  if (carry.empty()) {
    pass = detail::scan_bytes(*this, chunk, 0, now, rows);
  } else {
    std::string joined = std::move(carry);
    carry.clear();
    const std::size_t base = joined.size();
    joined.append(chunk);
    pass = detail::scan_bytes(*this, joined, base, now, rows);
  }

  if (pass.last_visible == '\n') {
    if (mode == TuiMode::canonical && last_output &&
        since(*last_output, now) >= fresh_output_time) {
      forget_rows(*this);
    }
    last_line_end = now;
  }
  last_output = now;
  if (mode == start) return std::nullopt;
  return pass.candidate;
}

bool TuiScan::exit_settled(Clock::time_point now) const {
  return settled_after(*this, quiet_for(*this, now));
}

std::uint64_t TuiScan::ms_since_output(Clock::time_point now) const {
  if (!last_real_output) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since(*last_real_output, now)).count());
}

bool TuiScan::prompt_idle() const {
  if (mode != TuiMode::fullscreen || !from_alt) return false;
  if (!alt_on) return true;
  return !region_set && !tui_signs &&
         std::all_of(hidden_rows.begin(), hidden_rows.end(),
                     [](const HiddenRow& h) { return h.row <= 1; });
}

}  // namespace tui
