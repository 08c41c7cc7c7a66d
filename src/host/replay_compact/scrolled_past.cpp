#include "host/replay_compact/scrolled_past.hpp"

#include <algorithm>
#include <utility>

namespace replay_compact {

namespace {

// Printable ASCII, CR, LF, HT and the bytes of characters from U+0080 (the
// C1 controls among them are looked for by the reader).
bool plain(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7f) || byte >= 0x80 || byte == '\n' || byte == '\r' ||
         byte == '\t';
}

// Where the plain `run` may be cut: just after its CR LF numbered `feeds`
// (from one).
std::size_t cut_point(std::string_view run, std::size_t feeds) {
  std::size_t seen = 0;
  for (std::size_t i = 1; i < run.size(); ++i) {
    if (run[i] == '\n' && run[i - 1] == '\r' && ++seen == feeds) return i + 1;
  }
  return 0;
}

// Private modes that switch screens (47, 1047, 1049) or allow left and
// right margins (69).
bool switches_screens(std::uint32_t mode) {
  return mode == 47 || mode == 1047 || mode == 1049 || mode == 69;
}

}  // namespace

void ScrolledPast::leave_out(std::string& whole, std::uint16_t rows) {
  if (unsafe_) return;
  const std::string_view text = whole;
  const std::size_t keep = scrollback_ + 2 * std::size_t{rows};
  std::string out;
  std::size_t copied = 0;  // what lies before is in `out` or left out
  std::size_t i = 0;
  while (i < text.size() && !unsafe_) {
    if (state_ != State::ground) {
      step(static_cast<unsigned char>(text[i++]));
      continue;
    }
    const std::size_t start = i;
    std::size_t feeds = 0;
    bool c1 = false;
    for (; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (!plain(byte)) break;
      if (byte >= 0x80 && byte <= 0x9f && lead_c2_) {
        c1 = true;
        break;
      }
      if (byte == '\n' && i > start && text[i - 1] == '\r') ++feeds;
      lead_c2_ = byte == 0xc2;
    }
    if (feeds > keep) {
      // A text may begin inside a character the text before it began: what
      // is left out starts at a character's start.
      std::size_t from = start;
      while (from < i && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80) ++from;
      const std::size_t to = start + cut_point(text.substr(start, i - start), feeds - keep);
      if (to > from) {
        out.append(text.substr(copied, from - copied));
        copied = to;
        left_out_ += to - from;
      }
    }
    if (c1) {
      unsafe_ = true;
    } else if (i < text.size()) {
      step(static_cast<unsigned char>(text[i++]));
    }
  }
  if (copied == 0) return;
  out.append(text.substr(copied));
  whole = std::move(out);
}

void ScrolledPast::step(unsigned char byte) {
  lead_c2_ = false;
  const bool abort = byte == 0x18 || byte == 0x1a;  // CAN and SUB end any sequence
  switch (state_) {
    case State::ground:
      if (byte == 0x1b) state_ = State::escape;
      return;
    case State::escape:
      if (byte == '[') {
        state_ = State::csi;
        private_ = false;
        param_ = 0;
        switches_ = false;
      } else if (byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X') {
        state_ = State::string;
      } else if (abort || byte >= 0x30) {
        state_ = State::ground;
      }
      // An intermediate, a control or another ESC: still an escape.
      return;
    case State::csi:
      if (byte >= '0' && byte <= '9') {
        param_ = std::min<std::uint32_t>(param_ * 10 + (byte - '0'), 1u << 20);
      } else if (byte == ';' || byte == ':' || (byte >= 0x40 && byte <= 0x7e)) {
        switches_ = switches_ || switches_screens(param_);
        param_ = 0;
        if (byte >= 0x40) end_csi(byte);
      } else if (byte == '?') {
        private_ = true;
      } else if (byte == 0x1b) {
        state_ = State::escape;
      } else if (abort) {
        state_ = State::ground;
      }
      return;
    case State::string:
      if (byte == 0x07 || abort) state_ = State::ground;
      if (byte == 0x1b) state_ = State::string_escape;
      return;
    case State::string_escape:
      // ESC \ ends the string; any other byte begins a new escape.
      state_ = State::escape;
      if (byte == '\\') {
        state_ = State::ground;
      } else {
        step(byte);
      }
      return;
  }
}

void ScrolledPast::end_csi(unsigned char final_byte) {
  state_ = State::ground;
  // A scroll region, or a restore of saved private modes (which may hold a
  // screen switch).
  if (final_byte == 'r') unsafe_ = true;
  if (private_ && switches_ && (final_byte == 'h' || final_byte == 'l')) unsafe_ = true;
}

}  // namespace replay_compact
