// The inside of `TuiScan::scan`, shared by its two files: the mode
// transitions, and the one forward pass over a chunk's bytes that applies
// what each byte and sequence means to the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/tui/tui_scan.hpp"

namespace tui::detail {

// Raises the mode to `to` when that is above the current one (leaving
// "canonical" forgets what the rows and regions of the shell's output said);
// answers the change when it took effect.
std::optional<TuiChange> raise(TuiScan& scan, TuiMode to, std::string_view why,
                               std::uint64_t offset, bool alt_entry, std::uint16_t rows);

// Ends the current mode: back to "canonical" with every mode flag cleared.
TuiChange end_mode(TuiScan& scan, std::string_view why, std::uint64_t offset);

struct PassResult {
  // The last raise or end the pass made, which is the call's answer when the
  // mode at the end differs from the mode at the start.
  std::optional<TuiChange> candidate;
  // The last byte read as text that is printable, LF or CR; 0 when none.
  char last_visible = 0;
};

// Reads `data` (the carried text, `base` bytes, followed by the new chunk)
// in order. An unfinished sequence at the end goes back into `scan.carry`; a
// sequence past `sequence_limit` is dropped and skipped to its end, in this
// call or the following ones.
PassResult scan_bytes(TuiScan& scan, std::string_view data, std::size_t base, Clock::time_point now,
                      std::uint16_t rows);

}  // namespace tui::detail
