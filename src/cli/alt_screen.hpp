// Whether what the attach client wrote left the user's terminal on the
// alternate screen: all the guard needs to know of the session's output.
// Only the few sequences that can change that are read (a private mode 47,
// 1047 or 1049 set or reset, a full reset ESC c, a soft reset CSI ! p), and
// they are read as the mode journal reads them, so the answer is the
// journal's `alt_screen_on` for the same text; the text between them is
// passed over sixteen bytes at a time. A flood of a full-screen program's
// output then costs the guard a fraction of a pass of the whole journal.
//
// A sequence split across two calls is not recognised: the caller holds
// back an unfinished one (journal_modes::unfinished_start) as for the
// journal. A plain value used by one thread.
#pragma once

#include <string_view>

namespace cli::attach {

class AltScreen {
 public:
  void record(std::string_view text);
  bool on() const { return on_; }

 private:
  // Applies the sequence that starts at `i` (an ESC followed by 'c', or by
  // '[' and '?' or '!'), when `text` holds all of it.
  void apply(std::string_view text, std::size_t i);

  bool on_ = false;
};

}  // namespace cli::attach
