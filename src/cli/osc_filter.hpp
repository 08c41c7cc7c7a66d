// The filter every byte of an attached session passes on its way to the
// user's terminal: it drops the operating-system-command sequences that the
// host's shell integration uses as markers (numbers 633, 777 and 6973, and
// the working-directory report "9;9"), which mean nothing to the terminal
// the user looks at, and lets everything else through unchanged. Sequences
// may be cut anywhere between two writes. Sans-I/O.
#pragma once

#include <string>
#include <string_view>

namespace cli::attach {

class OscMarkerFilter {
 public:
  // Appends to `out` the bytes to write for `bytes`, given everything
  // filtered before.
  void filter(std::string_view bytes, std::string& out);

 private:
  enum class State : unsigned char {
    text,      // outside a sequence
    escape,    // an escape held back
    head,      // collecting the sequence's first bytes
    body,      // the rest of a sequence that is kept
    skip,      // the rest of a sequence that is dropped
    body_esc,  // an escape inside a kept sequence
    skip_esc,  // an escape inside a dropped sequence
  };
  // Decides the collected head; `end` is the BEL or escape that ended it,
  // or 0 when the head is full.
  void decide(std::string& out, char end);

  State state_ = State::text;
  std::string head_;
};

}  // namespace cli::attach
