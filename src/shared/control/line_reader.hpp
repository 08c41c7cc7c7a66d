// Cuts a control socket's byte stream into lines without ever holding more
// than one line's worth: a line is at most max_line bytes with its line
// feed, and a longer one is refused as soon as its 1,048,577th byte arrives,
// not after it was read whole. Lines must be UTF-8. Sans-I/O: the caller
// reads the socket and feeds the bytes in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace control {

class LineReader {
 public:
  enum class State { need_more, line, too_long, not_utf8 };

  // Takes bytes up to the end of the current line (or all of them when the
  // line goes on); returns how many it took. Then state() says whether a
  // line is complete.
  std::size_t put(std::string_view bytes);

  State state() const { return state_; }

  // The complete line with its line feed; the reader then starts the next.
  std::string take_line();

  // At the end of the stream: the last line when it had no line feed (as it
  // is), none when nothing was pending. Checks its UTF-8 like any line.
  std::optional<std::string> finish();

  // "line too long", or the UTF-8 complaint.
  static std::string_view error_text(State state);

 private:
  void complete();

  std::string line_;
  State state_ = State::need_more;
};

}  // namespace control
