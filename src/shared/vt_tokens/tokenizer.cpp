/*
 * A resumable state machine that splits chunks of terminal output into tokens. After `feed`,
 * `next` is called until it returns false, which must happen before another `feed`. On ground,
 * `read_ground` takes the tokens that lie whole in the chunk; the states here take strings and
 * whatever is cut or irregular. When a chunk ends inside a sequence, `save_partial` keeps its
 * bytes and `finish` later joins them to the rest. `here_` says whether the sequence began in this
 * chunk, and `carried_` counts its bytes from earlier ones.
 */
#include "shared/vt_tokens/tokenizer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vt_tokens {

using namespace detail;

// Dropping the chunk along with the position keeps the assertion in `feed` true even when the
// chunk was not read out.
void Tokenizer::reset() {
  chunk_ = {};
  at_ = 0;
  saved_ = false;
  string_ = StringKind::none;
  // What a sequence's start sets, at the start of the chunk, back on ground.
  begin_sequence(0, State::ground);
}

void Tokenizer::feed(std::string_view chunk) {
  assert(at_ == chunk_.size() && "the previous chunk was not read out");
  chunk_ = chunk;
  at_ = 0;
  saved_ = false;
}

// Bytes read but not yet handed out in a token. A chunk that ends after ESC [ 3 leaves 3; text and
// string bodies are handed out as they come, so they leave 0.
std::size_t Tokenizer::held() const {
  if (state_ == State::ground || state_ == State::string_body) return 0;
  return here_ ? at_ - begin_ : carried_;
}

// Leaves `string_` alone: a possible terminator inside a string begins here too, and the string's
// kind is still needed afterwards.
void Tokenizer::begin_sequence(std::size_t at, State state) {
  here_ = true;
  begin_ = at;
  carried_ = 0;
  copy_ok_ = true;
  copy_size_ = 0;
  state_ = state;
  clear_header();
}

// Keeps the part of the unfinished sequence that lies in this chunk: its
// length always, its bytes while the whole stays within `carry_limit`.
void Tokenizer::save_partial() {
  const std::string_view part = chunk_.substr(here_ ? begin_ : 0);
  if (copy_ok_ && copy_size_ + part.size() <= carry_limit) {
    std::memcpy(copy_.data() + copy_size_, part.data(), part.size());
    copy_size_ += part.size();
  } else {
    // Stays false for the rest of the sequence, so that a later, shorter part is not appended
    // after a gap.
    copy_ok_ = false;
  }
  carried_ += part.size();
  here_ = false;
}

// Joins the first `end` bytes of this chunk to the saved ones. Past the limit it returns this
// chunk's part alone, which makes `whole()` false.
std::string_view Tokenizer::carried_raw(std::size_t end) {
  if (copy_ok_ && copy_size_ + end <= carry_limit) {
    std::memcpy(copy_.data() + copy_size_, chunk_.data(), end);
    return {copy_.data(), copy_size_ + end};
  }
  return chunk_.substr(0, end);
}

// `end` is where the token stops in this chunk; callers move `at_` first when the current byte
// belongs to it. With ESC [ 3 carried and "1m" here, `end` is 2, `length` 5 and `raw` the joined
// five bytes.
void Tokenizer::finish(Token& token, Kind kind, std::size_t end, bool malformed) {
  clear(token);
  token.kind = kind;
  token.malformed = malformed || overflow_;
  token.end = end;
  if (here_) {
    token.begin = begin_;
    token.raw = chunk_.substr(begin_, end - begin_);
    token.length = end - begin_;
  } else {
    token.begin = 0;
    token.raw = carried_raw(end);
    token.length = carried_ + end;
  }
  token.intermediates = {intermediates_.data(), intermediate_count_};
  token.marker = marker_;
  token.params = Params::of_parsed({params_.data(), param_count_});
}

void Tokenizer::clear_header() {
  marker_ = 0;
  param_bytes_ = false;
  overflow_ = false;
  current_ = Param{};
  param_count_ = 0;
  intermediate_count_ = 0;
}

// A parameter past the limit is dropped, and `overflow_` marks the token malformed while the
// sequence is still read to its end.
void Tokenizer::push_param() {
  if (param_count_ == max_params) {
    overflow_ = true;
  } else {
    params_[param_count_++] = current_;
  }
  current_ = Param{};
}

void Tokenizer::push_intermediate(unsigned char byte) {
  if (intermediate_count_ == max_intermediates) {
    overflow_ = true;
  } else {
    intermediates_[intermediate_count_++] = static_cast<char>(byte);
  }
}

// Takes one byte of a csi or DCS header other than its final byte; false
// when the byte cannot stand where it is.
bool Tokenizer::header_byte(unsigned char byte) {
  if (byte >= '0' && byte <= '9') {
    if (state_ == State::header_intermediate) return false;
    const std::uint64_t digit = byte - '0';
    // Compared before multiplying, so the value stops at the maximum instead of passing it.
    current_.value = current_.value > (Param::max_value - digit) / 10 ? Param::max_value
                                                                      : current_.value * 10 + digit;
    current_.empty = false;
    param_bytes_ = true;
    state_ = State::header_param;
    return true;
  }
  if (byte == ':' || byte == ';') {
    if (state_ == State::header_intermediate) return false;
    push_param();
    // The separator describes the parameter after it: in 38:2 the 2 is the sub-parameter.
    current_.sub = byte == ':';
    param_bytes_ = true;
    state_ = State::header_param;
    return true;
  }
  if (byte >= '<' && byte <= '?') {
    if (state_ != State::header_entry) return false;
    marker_ = byte;
    state_ = State::header_param;
    return true;
  }
  if (is_intermediate(byte)) {
    push_intermediate(byte);
    state_ = State::header_intermediate;
    return true;
  }
  return false;
}

bool Tokenizer::next(Token& token) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk_.data());
  const std::size_t n = chunk_.size();
  while (at_ < n) {
    const unsigned char byte = p[at_];
    switch (state_) {
      case State::ground: {
        // `read_ground` sets every field for a sequence but not for text and controls, which would
        // otherwise keep values of the previous token.
        if (byte != esc) clear(token);
        if (read_ground(chunk_, at_, token)) return true;
        // What is left is an ESC that needs the state machine, or a 0xC2 that ends the chunk.
        // `at_` was not moved, so the sequence is read from its first byte.
        begin_sequence(at_++, byte == esc ? State::escape : State::ground_c2);
        continue;
      }
      case State::ground_c2:
        state_ = State::ground;
        if (is_c1_second(byte)) {
          finish(token, Kind::c1, ++at_, false);
          token.code = byte;
        } else {
          // The 0xC2 was ordinary text and becomes a token of its own; the current byte is left
          // for ground.
          finish(token, Kind::text, at_, false);
        }
        token.intermediates = {};
        token.params = {};
        token.marker = 0;
        return true;
      case State::escape:
      case State::escape_intermediate: {
        if (state_ == State::escape) {
          if (byte == '[' || byte == 'P') {
            state_ = State::header_entry;
            // Both kinds of header share the same states; `string_` tells them apart at the final
            // byte.
            string_ = byte == 'P' ? StringKind::dcs : StringKind::none;
            ++at_;
            continue;
          }
          if (const StringKind kind = string_after_escape(byte); kind != StringKind::none) {
            finish(token, Kind::string_begin, ++at_, false);
            token.string = string_ = kind;
            state_ = State::string_body;
            return true;
          }
        }
        if (is_intermediate(byte)) {
          push_intermediate(byte);
          state_ = State::escape_intermediate;
          ++at_;
          continue;
        }
        const bool final = byte >= 0x30 && byte <= 0x7e;
        if (final) ++at_;
        // A byte that cannot end the sequence stays unread, and ground takes it next.
        finish(token, Kind::escape, at_, !final);
        token.code = final ? byte : 0;
        state_ = State::ground;
        return true;
      }
      case State::header_entry:
      case State::header_param:
      case State::header_intermediate: {
        if (header_byte(byte)) {
          ++at_;
          continue;
        }
        const bool final = byte >= 0x40 && byte <= 0x7e;
        // The last parameter has no separator to close it. ESC [ m thus has no parameters, and ESC
        // [ ; m has two empty ones.
        if (param_bytes_) push_param();
        if (final) ++at_;
        const bool dcs = string_ == StringKind::dcs;
        finish(token, dcs ? Kind::string_begin : Kind::csi, at_, !final);
        token.code = final ? byte : 0;
        // A malformed header opens the string as well, so the bytes after it are read as its body.
        if (dcs) {
          token.string = StringKind::dcs;
          state_ = State::string_body;
        } else {
          state_ = State::ground;
        }
        return true;
      }
      case State::string_body: {
        // A body is handed out in pieces, up to a stop or the chunk's end, and is not collected.
        // The byte that stopped it is handled by the next call.
        const std::size_t stop = body_end(p, at_, n, string_ == StringKind::osc);
        clear(token);
        token.string = string_;
        if (stop > at_) {
          token.kind = Kind::string_piece;
          token.begin = at_;
          token.end = stop;
          token.length = stop - at_;
          token.raw = chunk_.substr(at_, token.length);
          at_ = stop;
          return true;
        }
        if (byte == esc) {
          // This ESC may be the first half of ST, so the following byte has to be seen first,
          // perhaps in the next chunk.
          begin_sequence(at_++, State::string_escape);
          continue;
        }
        if (byte == c1_lead && at_ + 1 == n) {
          begin_sequence(at_++, State::string_c2);
          continue;
        }
        token.kind = Kind::string_end;
        token.begin = token.end = at_;
        // `body_end` stops at BEL for OSC alone, so in other strings it never gets here.
        if (byte == bel) {
          token.terminator = Terminator::bel;
          token.raw = chunk_.substr(at_++, 1);
          token.end = at_;
          token.length = 1;
        } else {
          // Nothing is consumed: the token is empty, and ground reads the same byte again as a
          // token of its own.
          token.terminator = byte == c1_lead ? Terminator::c1 : Terminator::cancel;
        }
        state_ = State::ground;
        string_ = StringKind::none;
        return true;
      }
      case State::string_escape: {
        const StringKind kind = string_;
        string_ = StringKind::none;
        if (byte == '\\') {
          finish(token, Kind::string_end, ++at_, false);
          token.intermediates = {};
          token.params = {};
          token.marker = 0;
          token.string = kind;
          token.terminator = Terminator::st;
          state_ = State::ground;
          return true;
        }
        // The ESC ends the string and begins a sequence of its own.
        clear(token);
        token.kind = Kind::string_end;
        token.string = kind;
        token.terminator = Terminator::escape;
        token.begin = token.end = here_ ? begin_ : 0;
        // The header is cleared but `here_`, `begin_` and the carried bytes are kept, so the ESC
        // already read counts as the new sequence's first byte. The current byte is read again in
        // the escape state.
        clear_header();
        state_ = State::escape;
        return true;
      }
      case State::string_c2: {
        clear(token);
        token.string = string_;
        if (is_c1_second(byte)) {
          token.kind = Kind::string_end;
          token.terminator = Terminator::c1;
          token.begin = token.end = at_;
          string_ = StringKind::none;
          // The string ends with an empty token; the held 0xC2 stays carried, and `ground_c2`
          // reads this same byte again to make the c1 token.
          state_ = State::ground_c2;
          return true;
        }
        const StringKind kind = string_;
        // The held 0xC2 was body text after all and goes out as its own piece. `finish` clears the
        // token, so the string's kind is set after it.
        finish(token, Kind::string_piece, at_, false);
        token.intermediates = {};
        token.params = {};
        token.marker = 0;
        token.string = kind;
        state_ = State::string_body;
        return true;
      }
    }
  }
  // A chunk that ends inside a sequence keeps that sequence's part, once.
  if (state_ != State::ground && state_ != State::string_body && !saved_) {
    // Without `saved_`, another call after false would append the chunk's bytes and count them a
    // second time; `feed` resets it.
    save_partial();
    saved_ = true;
  }
  return false;
}

}  // namespace vt_tokens
