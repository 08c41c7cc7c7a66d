// The one tokenizer of terminal output: a sans-I/O state machine that cuts
// a session's output into the tokens of token.hpp, carrying an unfinished
// sequence from one chunk to the next, so that every scanner of the output
// reads tokens instead of bytes.
//
//   tokenizer.feed(chunk);
//   for (Token token; tokenizer.next(token);) ...
//
// Text runs and string bodies are handed on as views into the chunk, never
// copied; a string body arrives in pieces (one per chunk at least), and a
// scanner that needs it whole keeps a bounded copy of its own. Memory is
// bounded whatever the input: a sequence begun in an earlier chunk is
// copied up to `carry_limit` bytes, and at most `max_params` parameters and
// `max_intermediates` intermediates are kept.
//
// A plain value; one per stream, used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/vt_tokens/ground.hpp"
#include "shared/vt_tokens/token.hpp"

namespace vt_tokens {

class Tokenizer {
 public:
  // The longest sequence whose bytes are kept whole across chunks: well
  // above every sequence a scanner matches by its bytes.
  static constexpr std::size_t carry_limit = 256;
  static constexpr std::size_t max_params = detail::max_params;
  static constexpr std::size_t max_intermediates = 4;

  // Starts reading `chunk`, which must stay valid while its tokens are read;
  // the tokens of the previous chunk must all have been read.
  void feed(std::string_view chunk);
  // The next token of the chunk; false when every byte of it has been read
  // (an unfinished sequence then waits for the next chunk).
  bool next(Token& token);

  // Reads a whole chunk, calling `each(token)` for every token: the same
  // tokens as `next`, those of the ground state read in this loop.
  template <class F>
  void read(std::string_view chunk, F&& each);

  // The tokenizer is in the ground state: no sequence or string is open.
  bool in_ground() const { return state_ == State::ground; }
  // A string (OSC, DCS, APC, SOS, PM) is open, and which.
  StringKind open_string() const { return string_; }
  // Bytes of an unfinished token waiting for the next chunk (an escape or
  // control sequence, a DCS header, a held ESC or C2); 0 in a string body.
  std::size_t held() const;

  // Back to the ground state, forgetting any unfinished sequence. The
  // scanners that read from each "ESC ]" reset once per OSC: the buffers
  // stay as they are, since nothing is read from them past the counts this
  // sets back to zero.
  void reset();

 private:
  enum class State : std::uint8_t {
    ground,
    ground_c2,  // a chunk ended on 0xC2 outside a sequence
    escape,
    escape_intermediate,
    header_entry,  // csi or DCS header, before any parameter byte
    header_param,
    header_intermediate,
    string_body,
    string_escape,  // ESC inside a string
    string_c2,      // a chunk ended on 0xC2 inside a string
  };

  void begin_sequence(std::size_t at, State state);
  void save_partial();
  void finish(Token& token, Kind kind, std::size_t end, bool malformed);
  void push_param();
  void push_intermediate(unsigned char byte);
  void clear_header();
  bool header_byte(unsigned char byte);
  std::string_view carried_raw(std::size_t end);

  std::string_view chunk_;
  std::size_t at_ = 0;
  bool saved_ = false;  // this chunk's part of an unfinished sequence is kept
  State state_ = State::ground;
  StringKind string_ = StringKind::none;  // the open string, or the DCS header being read

  // The sequence being read: where it began in this chunk (when `here_`),
  // else how many of its bytes came earlier and their copy.
  bool here_ = true;
  std::size_t begin_ = 0;
  std::size_t carried_ = 0;
  bool copy_ok_ = true;
  std::size_t copy_size_ = 0;
  std::array<char, carry_limit> copy_{};

  // The header of the csi or DCS being read.
  unsigned char marker_ = 0;
  bool param_bytes_ = false;
  bool overflow_ = false;
  Param current_;
  std::size_t param_count_ = 0;
  std::array<Param, max_params> params_{};
  std::size_t intermediate_count_ = 0;
  std::array<char, max_intermediates> intermediates_{};
};

template <class F>
void Tokenizer::read(std::string_view chunk, F&& each) {
  feed(chunk);
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  // Between tokens of the ground loop, every field the loop does not set
  // stays blank, so a text run or a control costs only its own fields.
  Token token;
  for (;;) {
    // The cursor in a local: the caller's function may write memory, and
    // the ground state's tokens never change the state.
    std::size_t at = at_;
    while (state_ == State::ground && at < n) {
      const bool sequence = p[at] == detail::esc;
      if (!read_ground(chunk, at, token)) break;
      each(static_cast<const Token&>(token));
      if (sequence) {
        token.marker = 0;
        token.intermediates = {};
        token.params = {};
      }
    }
    at_ = at;
    if (!next(token)) return;
    each(static_cast<const Token&>(token));
    detail::clear(token);
  }
}

}  // namespace vt_tokens
