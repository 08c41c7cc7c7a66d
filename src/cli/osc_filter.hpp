// The filter every byte of an attached session passes on its way to the
// user's terminal: it drops the operating-system-command sequences that the
// host's shell integration uses as markers (numbers 633, 777 and 6973, and
// the working-directory report "9;9"), which mean nothing to the terminal
// the user looks at, and lets everything else through unchanged. Sequences
// may be cut anywhere between two writes.
//
// It reads the tokens of the one tokenizer of terminal output and copies
// the bytes between the sequences it drops in whole stretches. A sequence
// is judged by its first five bytes (or fewer, when a BEL or ESC comes
// first) and runs to its first BEL or ST: an ESC that begins anything else,
// even another sequence, stays in it, and so do CAN, SUB and C1 controls,
// which end a string for the tokenizer. Sans-I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/vt_tokens/tokenizer.hpp"

namespace cli::attach {

class OscMarkerFilter {
 public:
  // Appends to `out` the bytes to write for `bytes`, given everything
  // filtered before.
  void filter(std::string_view bytes, std::string& out);

 private:
  enum class State : std::uint8_t {
    text,  // outside a sequence
    head,  // collecting the sequence's first bytes
    body,  // the rest of a sequence
  };
  void take(const vt_tokens::Token& token);
  void take_head(const vt_tokens::Token& token);
  void take_body(const vt_tokens::Token& token);
  // Decides the collected head; `ended`: a BEL or ESC came before its fifth
  // byte. The bytes from `from` on go on as the sequence's body.
  void decide(bool ended, std::size_t from);
  // The sequence ends before `at` in the chunk.
  void end_sequence(std::size_t at);
  // Writes the chunk up to `at` when writing, and moves past it.
  void copy_to(std::size_t at);

  vt_tokens::Tokenizer tokens_;
  State state_ = State::text;
  // The tokenizer's string ended before the sequence did; the tokens that
  // follow are its body up to a BEL or ST.
  bool continued_ = false;
  // Inside such a body, the string another ESC began in it.
  vt_tokens::StringKind inner_ = vt_tokens::StringKind::none;
  // The sequence is kept (written) rather than dropped.
  bool kept_ = true;
  // The last write ended on an ESC that may begin a sequence; not written yet.
  bool held_esc_ = false;
  std::string head_;

  // The chunk being read, and how far it has been written or passed over.
  std::string_view chunk_;
  std::string* out_ = nullptr;
  std::size_t from_ = 0;
  bool writing_ = true;
};

}  // namespace cli::attach
