// What the scan tests share: sequences written with '^' for ESC, a compact
// text of a scan's state, feeding steps at chosen times, and the check that
// a chunk cut anywhere leaves the scan where the whole chunk does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tui/tui_scan.hpp"

namespace tui::test {

// An arbitrary origin, so that "no output yet" and "output at time 0" differ.
inline const Clock::time_point origin = Clock::time_point{} + std::chrono::hours(1);

inline Clock::time_point at_ms(int ms) {
  return origin + std::chrono::milliseconds(ms);
}

// Writes ESC as "^[" or '^' so the cases read like the sequences they are:
// "^[[?1049h", "^]0;title^\\", "^[=". BEL is "\a".
inline std::string esc(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '^') {
      out += text[i];
      continue;
    }
    out += '\x1b';
    if (i + 1 < text.size() && text[i + 1] == '[') ++i;
  }
  return out;
}

inline const char* mode_name(TuiMode mode) {
  switch (mode) {
    case TuiMode::canonical:
      return "canonical";
    case TuiMode::inline_:
      return "inline";
    case TuiMode::fullscreen:
      return "fullscreen";
  }
  return "?";
}

// The mode, then every flag and count that differs from a new scan's, in a
// fixed order: "fullscreen row=3 abs alt_on from_alt drawn=3".
inline std::string summary(const TuiScan& s) {
  std::string out = mode_name(s.mode);
  auto add = [&](bool on, std::string_view word) {
    if (on) (out += ' ') += word;
  };
  auto number = [&](std::string_view name, std::uint64_t value) {
    ((out += ' ') += name) += '=' + std::to_string(value);
  };
  if (s.row != 1) number("row", s.row);
  add(s.row_absolute, "abs");
  add(s.cursor_hidden, "hidden");
  if (s.sync_depth != 0) number("sync", s.sync_depth);
  add(s.alt_on, "alt_on");
  add(s.alt_left, "alt_left");
  add(s.from_alt, "from_alt");
  add(s.region_set, "region");
  add(s.tui_signs, "signs");
  add(s.command_running, "running");
  add(s.bracketed_paste, "paste");
  add(s.theme_reports, "theme");
  add(s.focus_reports, "focus");
  if (s.focus_enables != 0) number("enables", s.focus_enables);
  add(s.osc133_seen, "osc133");
  std::string drawn;
  for (std::size_t r = 0; r < s.rows_drawn.size(); ++r) {
    if (s.rows_drawn[r]) drawn += (drawn.empty() ? "" : ",") + std::to_string(r);
  }
  if (!drawn.empty()) (out += " drawn=") += drawn;
  std::string hidden;
  for (const HiddenRow& h : s.hidden_rows) {
    hidden += (hidden.empty() ? "" : ",") + std::to_string(h.row);
  }
  if (!hidden.empty()) (out += " hidden_rows=") += hidden;
  if (s.pending_clear) (out += " clear@") += std::to_string(*s.pending_clear);
  if (!s.carry.empty()) number("carry", s.carry.size());
  add(s.dropping != Dropping::nothing, "dropping");
  return out;
}

struct Step {
  std::string text;  // with '^' for ESC
  int ms = 0;
};

// Feeds the steps in order; answers the last step's result.
inline std::optional<TuiChange> feed(TuiScan& s, const std::vector<Step>& steps,
                                     std::uint16_t rows) {
  std::optional<TuiChange> last;
  for (const Step& step : steps) last = s.scan(esc(step.text), at_ms(step.ms), rows);
  return last;
}

// What may differ between a whole chunk and the same bytes cut in two: the
// place of a clear is reported only in the chunk that holds the whole
// sequence, and the line-end time follows each chunk's own last character.
inline TuiScan comparable(TuiScan s) {
  s.pending_clear.reset();
  s.last_line_end.reset();
  return s;
}

// Feeds `input` (raw bytes) to copies of `before` whole and cut in two at
// every offset, at the same time: every cut ends in the same state, and the
// last change answered is the whole chunk's change.
inline void expect_cut_independent(const TuiScan& before, std::string_view input,
                                   Clock::time_point now, std::uint16_t rows,
                                   const std::string& label) {
  TuiScan whole = before;
  const std::optional<TuiChange> change = whole.scan(input, now, rows);
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    TuiScan split = before;
    std::optional<TuiChange> first = split.scan(input.substr(0, cut), now, rows);
    std::optional<TuiChange> second = split.scan(input.substr(cut), now, rows);
    ASSERT_EQ(comparable(split), comparable(whole))
        << label << " cut at " << cut << ": " << summary(split) << " vs " << summary(whole);
    if (!change) continue;
    const std::optional<TuiChange>& last = second ? second : first;
    ASSERT_TRUE(last) << label << " cut at " << cut;
    EXPECT_EQ(last->reason, change->reason) << label << " cut at " << cut;
    EXPECT_EQ(last->mode, change->mode) << label << " cut at " << cut;
    EXPECT_EQ(last->from_alt, change->from_alt) << label << " cut at " << cut;
    EXPECT_EQ(last->after_alt, change->after_alt) << label << " cut at " << cut;
  }
}

// Feeds `input` (raw bytes) to copies of `before` whole and a byte at a
// time: both end in the same state, and answer a change, of the same
// reason, or none.
inline void expect_whole_as_bytes(const TuiScan& before, std::string_view input,
                                  Clock::time_point now, std::uint16_t rows,
                                  const std::string& label) {
  TuiScan whole = before;
  const std::optional<TuiChange> change = whole.scan(input, now, rows);
  TuiScan bytes = before;
  std::optional<TuiChange> last;
  for (char c : input) {
    if (auto next = bytes.scan(std::string_view(&c, 1), now, rows)) last = next;
  }
  ASSERT_EQ(comparable(whole), comparable(bytes))
      << label << ": " << summary(whole) << " vs " << summary(bytes);
  ASSERT_EQ(change.has_value(), last.has_value()) << label;
  if (change) {
    EXPECT_EQ(change->reason, last->reason) << label;
  }
}

}  // namespace tui::test
