#include "cli/osc_filter.hpp"

namespace cli::attach {
namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';
constexpr std::size_t head_size = 5;

bool dropped(std::string_view head, bool ended) {
  const std::string_view number = head.substr(0, head.find(';'));
  if (number == "633" || number == "777" || number == "6973") return true;
  // "9;9" followed by ";" or by the end of the sequence.
  if (head.starts_with("9;9")) return head.size() > 3 ? head[3] == ';' : ended;
  return false;
}

}  // namespace

void OscMarkerFilter::decide(std::string& out, char end) {
  const bool ended = end != 0;
  if (dropped(head_, ended)) {
    state_ = end == esc ? State::skip_esc : (end == bel ? State::text : State::skip);
  } else {
    out += "\x1b]";
    out += head_;
    if (ended) out += end;
    state_ = end == esc ? State::body_esc : (end == bel ? State::text : State::body);
  }
  head_.clear();
}

void OscMarkerFilter::filter(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (state_ == State::text) {
      // Text up to the next escape goes through whole.
      const std::size_t next = bytes.find(esc, at);
      out.append(bytes.substr(at, next - at));
      if (next == std::string_view::npos) break;
      at = next;
    }
    const char c = bytes[at];
    switch (state_) {
      case State::text:
        if (c == esc) {
          state_ = State::escape;
        } else {
          out += c;
        }
        break;
      case State::escape:
        if (c == ']') {
          state_ = State::head;
        } else if (c == esc) {
          out += esc;
        } else {
          out += esc;
          out += c;
          state_ = State::text;
        }
        break;
      case State::head:
        if (c == bel || c == esc) {
          decide(out, c);
          break;
        }
        head_ += c;
        if (head_.size() == head_size) decide(out, 0);
        break;
      case State::body:
        out += c;
        if (c == bel) state_ = State::text;
        if (c == esc) state_ = State::body_esc;
        break;
      case State::body_esc:
        out += c;
        if (c == '\\' || c == bel) {
          state_ = State::text;
        } else if (c != esc) {
          state_ = State::body;
        }
        break;
      case State::skip:
        if (c == bel) state_ = State::text;
        if (c == esc) state_ = State::skip_esc;
        break;
      case State::skip_esc:
        if (c == '\\' || c == bel) {
          state_ = State::text;
        } else if (c != esc) {
          state_ = State::skip;
        }
        break;
    }
  }
}

}  // namespace cli::attach
