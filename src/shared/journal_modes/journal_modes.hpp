// The terminal modes set by output that is no longer kept. A replay starts
// from a fresh terminal; when the oldest output of a session has been dropped,
// the mode changes it made (alternate screen, mouse reporting, bracketed
// paste, keyboard flags) would be missing. Every dropped stretch goes through
// `record`, which keeps only the net effect of its mode sequences, and
// `render` turns that state into escape text sent in front of the replay.
//
// A plain value owned by whatever holds the output it describes and guarded
// by that owner's lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/journal_modes/kitty_keyboard.hpp"

namespace journal_modes {

// Where in a text the sequences that can change a journal start, as found
// by recording it (see `JournalModes::record`).
struct Marks {
  std::span<const std::size_t> at;  // ascending indices into the marked text
  std::size_t covered = 0;          // `at` holds every such index below this
  std::size_t base = 0;             // where the stretch being recorded starts
};

// The longest unfinished sequence worth holding back for the next text.
inline constexpr std::size_t unfinished_limit = 64;

// Where `text` ends inside a sequence whose end has not arrived yet (a lone
// ESC, a control sequence still in its parameters, or an ESC and one
// intermediate byte) of at most `unfinished_limit` bytes: its ESC's index,
// else npos. `JournalModes::record` joins no sequence across two calls, so
// a caller holds those bytes back and puts them in front of the next text.
std::size_t unfinished_start(std::string_view text);

struct JournalModes {
  // Absorbs a piece of output. One forward pass; a sequence split across two
  // calls is not recognised, so callers cut output just before an ESC where
  // they can.
  void record(std::string_view text);
  // The same, also appending to `marks` (each as `base` + its index in
  // `text`) every place where a sequence starts that can change this or any
  // journal, one cut off by the end of `text` included.
  void record(std::string_view text, std::vector<std::size_t>& marks, std::size_t base);
  // The same as the above, reading byte by byte and visiting every ESC, SO
  // and SI in turn, without passing over a block's colours at once: what
  // that is checked against.
  void record_each(std::string_view text, std::vector<std::size_t>& marks, std::size_t base);
  // Records `text`, the stretch of a marked text that starts at
  // `marks.base`, with the result of `record(text)`; when the marks cover the
  // stretch, only the marked places are read.
  void record(std::string_view text, const Marks& marks);
  // Records `text`, whose bytes from `held` on are the stretch of a marked
  // text that starts at `marks.base`, with the result of `record(text)`: the
  // bytes before `held` are read in full, the rest only at the marked places
  // when the marks cover it. A sequence begun before `held` may end after it.
  void record(std::string_view text, std::size_t held, const Marks& marks);

  // The escape text that re-establishes the recorded state on a fresh
  // terminal: main-screen keyboard flags, the modes, then (on the alternate
  // screen) its keyboard flags. The journal is not changed.
  std::string render() const;

  bool alt_screen_on() const;

  // The keyboard flags of the screen in use.
  std::uint32_t keyboard_flags() const {
    return alt_screen_on() ? alt_keys.flags : main_keys.flags;
  }

  // DEC private modes in the order of their last change: at most one pair per
  // mode, and at most one for the three alternate-screen modes together.
  std::vector<std::pair<std::uint16_t, bool>> modes;
  KittyKeyboard main_keys;
  KittyKeyboard alt_keys;
  unsigned shift = 0;                  // which of G0..G3 is invoked
  std::optional<bool> charset = true;  // invoked set is ASCII; absent: unknown
  std::array<bool, 4> designations{true, true, true, true};
  bool insert_mode = false;

  friend bool operator==(const JournalModes&, const JournalModes&) = default;

 private:
  // Absorbs the sequence (or shift) at `i`, an ESC, SO or SI; returns where
  // reading goes on. `mark` is set when the sequence can change a journal.
  std::size_t step(std::string_view text, std::size_t i, bool& mark);
  // The same, passing over a sequence that cannot change a journal (a
  // colour) without reading it in full.
  std::size_t pass(std::string_view text, std::size_t i, bool& mark);
  // `step`, with the designation of G0 that full-screen programs write
  // after most colours read in line.
  std::size_t step_marked(std::string_view text, std::size_t i, bool& mark);
  void apply_private_mode(std::string_view parameter, bool set);
  void record_mode(std::uint16_t mode, bool set);
};

}  // namespace journal_modes
