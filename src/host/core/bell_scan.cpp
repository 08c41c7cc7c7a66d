#include "host/core/bell_scan.hpp"

namespace core {

namespace {

constexpr char bel = 0x07;
constexpr char esc = 0x1b;
constexpr char can = 0x18;
constexpr char sub = 0x1a;

using State = BellScan::State;

// The state after ESC and `c`, outside any string.
State after_escape(char c, bool& rang) {
  switch (c) {
    case 'P':
    case 'X':
    case '^':
    case '_':
      return State::string;
    case ']':
      return State::osc;
    case bel:
      rang = true;
      return State::escape;
    case esc:
      return State::escape;
    default:
      return State::ground;
  }
}

}  // namespace

bool BellScan::scan(std::string_view chunk) {
  bool rang = false;
  State s = state;
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  while (p != end) {
    // Most output is text: in the ground state only BEL and ESC matter, and
    // inside a string only its ends.
    if (s == State::ground) {
      while (p != end && *p != bel && *p != esc) ++p;
    } else if (s == State::osc || s == State::string) {
      while (p != end && *p != bel && *p != esc && *p != can && *p != sub) ++p;
    }
    if (p == end) break;
    const char c = *p++;
    switch (s) {
      case State::ground:
        if (c == bel) rang = true;
        if (c == esc) s = State::escape;
        break;
      case State::escape:
        s = after_escape(c, rang);
        break;
      case State::osc:
        if (c == can || c == sub || c == bel) s = State::ground;
        if (c == esc) s = State::osc_escape;
        break;
      case State::string:
        if (c == can || c == sub) s = State::ground;
        if (c == esc) s = State::string_escape;
        break;
      case State::osc_escape:
      case State::string_escape:
        if (c == can || c == sub || c == '\\') {
          s = State::ground;
        } else {
          s = after_escape(c, rang);
        }
        break;
    }
  }
  state = s;
  return rang;
}

}  // namespace core
