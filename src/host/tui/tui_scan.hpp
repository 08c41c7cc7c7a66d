// Follows, from a session's output alone, what kind of program holds the
// terminal: a shell or line-oriented program ("canonical"), a program that
// redraws in place inside the normal screen ("inline"), or one that owns the
// screen ("fullscreen": the alternate screen, or drawing into a scroll
// region). Along the way it picks up what other parts of the host act on:
// bracketed paste, focus and theme reporting, the cursor's visibility,
// synchronized output, the shell's prompt and command markers, the command
// line a shell reports, titles set while a command runs, progress reports and
// where a full-screen clear lies.
//
// It is a cheap byte scanner, not a terminal emulator: it keeps an estimate
// of the cursor row, a flag per row telling whether anything printable landed
// on it, and a handful of mode flags. It performs nothing itself: `scan`
// answers the mode change, and the other findings wait in the state for the
// output handler to take (`take_*`) and act on.
//
// One `TuiScan` per session, owned by the session's record and touched only
// under the lock that guards it ("desktop state"); it takes no locks itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/models/session.hpp"
#include "shared/models/taskbar.hpp"

namespace tui {

using Clock = std::chrono::steady_clock;
using models::TuiMode;

// The longest escape sequence the scan reads, from its ESC to its terminator
// or final byte. A longer one is ignored whole, in one chunk or cut across
// many, so the carried text never exceeds this and the result never depends
// on where chunks are cut. Titles and command lines are shown cut to 60
// characters, so nothing is lost but sequences that are not what they seem.
inline constexpr std::size_t sequence_limit = 4096;

// The most markers, progress reports, command lines and titles kept for the
// output handler, which takes them after every chunk. Only a chunk crammed
// with sequences (or a caller that never takes them) reaches it; the oldest
// go first, since the latest is what counts for each of them.
inline constexpr std::size_t findings_limit = 1024;

// The reasons a `TuiChange` gives, as the rest of the system spells them.
namespace reason {
inline constexpr std::string_view alt_enter = "alt-enter";
inline constexpr std::string_view stbm_draw = "stbm-draw";
inline constexpr std::string_view sync_output = "sync-output";
inline constexpr std::string_view mouse_focus = "mouse-focus";
inline constexpr std::string_view kitty_keyboard = "kitty-keyboard";
inline constexpr std::string_view osc133 = "osc133";
inline constexpr std::string_view alt_exit = "alt-exit";
inline constexpr std::string_view exit_quiet = "exit-quiet";
}  // namespace reason

// One prompt or command marker a shell sent (OSC 133).
struct ShellMarker {
  enum class Kind : std::uint8_t {
    prompt_start,       // A
    command_entered,    // B
    command_executing,  // C
    command_finished,   // D
  };

  Kind kind = Kind::prompt_start;
  std::optional<std::int32_t> exit_status;  // only with command_finished, when the shell gave one

  // Every marker but "executing" means the shell is at its prompt.
  bool is_at_prompt() const { return kind != Kind::command_executing; }

  friend bool operator==(const ShellMarker&, const ShellMarker&) = default;
};

// What `scan` answers when the mode at the end of a call differs from the
// mode at its start.
struct TuiChange {
  std::string_view reason;  // one of `reason::*`
  // Where in the chunk the change happened; 0 when it lies in the carried
  // text or when the chunk was not scanned.
  std::uint64_t offset = 0;
  TuiMode mode = TuiMode::canonical;
  bool from_alt = false;  // the change is an alternate-screen entry
  // For a change back to "canonical": the program had left the alternate
  // screen itself. Always false for raises. The output handler leaves an
  // alternate screen it inserted itself only when this is false.
  bool after_alt = false;

  friend bool operator==(const TuiChange&, const TuiChange&) = default;
};

// A row first drawn while the cursor was hidden and its row was known from
// an absolute position: how a program that hides the cursor paints a screen.
struct HiddenRow {
  std::uint16_t row = 0;
  Clock::time_point at;

  friend bool operator==(const HiddenRow&, const HiddenRow&) = default;
};

// Where the scan stands inside a sequence too long to read (`sequence_limit`),
// skipped to its end without effect across chunks.
enum class Dropping : std::uint8_t {
  nothing,
  control,        // a control sequence, up to its final byte
  string,         // an OSC, up to BEL or ESC '\'
  string_escape,  // an OSC whose last byte was ESC
};

struct TuiScan {
  // `rows` is the session's row count when it is created.
  explicit TuiScan(std::uint16_t rows = 0) : rows_drawn(std::size_t{rows} + 1, false) {}

  // Scans one chunk of the session's output (after whatever the previous
  // chunk left unfinished) at time `now`, for a terminal of `rows` rows.
  // Answers the mode change, when the mode at the end differs from the mode
  // at the start; the rest is left in the state. When a mode ends because
  // the program went quiet, the chunk is not scanned at all.
  std::optional<TuiChange> scan(std::string_view chunk, Clock::time_point now, std::uint16_t rows);

  // Output has settled at a line start: the last output came soon after (or
  // before) the last chunk that ended with a line feed, it has been quiet
  // for 500 ms since, and the cursor is visible.
  bool exit_settled(Clock::time_point now) const;

  // Milliseconds since `last_real_output`; the largest value when there is
  // none.
  std::uint64_t ms_since_output(Clock::time_point now) const;

  // A full-screen program entered through the alternate screen that looks
  // like it is sitting at a prompt of its own: it left the alternate screen,
  // or it set no scroll region, showed no signs of a full-screen program and
  // drew nothing with a hidden cursor below the first row.
  bool prompt_idle() const;

  // The findings the output handler takes after each scan, oldest first.
  std::deque<ShellMarker> take_markers() { return take(markers); }
  std::deque<models::TaskbarProgress> take_progress() { return take(progress); }
  std::deque<std::string> take_commands() { return take(commands); }
  std::deque<std::string> take_titles() { return take(titles); }

  // Where in the current chunk the last full-screen clear the scan reports
  // lies; reset by every call to `scan`.
  std::optional<std::uint64_t> pending_clear;
  // The unfinished sequence at the end of the previous chunk (at most
  // `sequence_limit` + 1 bytes, beginning with ESC), read again in front of
  // the next one.
  std::string carry;
  // Per row number, 1-based (entry 0 is never used): something printable was
  // written on the row.
  std::vector<bool> rows_drawn;
  // At most one entry per entry of `rows_drawn`: both are emptied together.
  std::deque<HiddenRow> hidden_rows;
  std::deque<ShellMarker> markers;
  std::deque<models::TaskbarProgress> progress;    // OSC 9;4 reports
  std::deque<std::string> commands;                // command lines the shell reported
  std::deque<std::string> titles;                  // titles set while a command runs
  std::optional<Clock::time_point> last_line_end;  // last chunk ending with a line feed
  std::optional<Clock::time_point> last_output;    // last chunk scanned
  // Kept by the output handler: the last output that counts as activity.
  std::optional<Clock::time_point> last_real_output;
  std::uint32_t focus_enables = 0;  // focus reporting switched on from off
  std::uint16_t row = 1;            // estimated cursor row, 1 to the row count
  std::uint16_t sync_depth = 0;     // synchronized-output begins minus ends
  bool cursor_hidden = false;
  bool row_absolute = false;  // `row` comes from an absolute position since the last LF or CUU
  bool from_alt = false;      // the current non-canonical mode began with an alternate-screen entry
  bool alt_left = false;
  bool alt_on = false;
  bool region_set = false;  // a scroll region was set
  // Synchronized output, mouse, focus or keyboard-protocol settings seen
  // while the alternate screen was on.
  bool tui_signs = false;
  bool command_running = false;  // between the shell's "command" and "finished" markers
  bool bracketed_paste = false;
  bool theme_reports = false;
  bool focus_reports = false;
  bool osc133_seen = false;  // the shell sends prompt markers
  TuiMode mode = TuiMode::canonical;
  // Set elsewhere: a quiet period ends "inline" unless this is true, and
  // ends "fullscreen" only when it is false.
  std::optional<bool> hold;
  Dropping dropping = Dropping::nothing;

  friend bool operator==(const TuiScan&, const TuiScan&) = default;

 private:
  // Nearly every chunk leaves a kind of finding empty; answering a new empty
  // deque then spares the allocations of moving the kept one out.
  template <typename T>
  static std::deque<T> take(std::deque<T>& findings) {
    if (findings.empty()) return {};
    return std::exchange(findings, {});
  }
};

}  // namespace tui
