// Cuts a line socket's byte stream into lines without ever holding more than
// one line's worth: a line is at most `limit` bytes with its line feed (the
// control socket's max_line unless the owner says otherwise), and a longer
// one is refused as soon as the byte past the limit arrives, not after it was
// read whole. Lines must be UTF-8. Sans-I/O: the caller reads the socket and
// feeds the bytes in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace control {

class LineReader {
 public:
  enum class State { need_more, line, too_long, not_utf8 };

  // The control socket's longest line (`max_line`).
  static constexpr std::size_t control_line_limit = 1'048'576;

  explicit LineReader(std::size_t limit = control_line_limit) : limit_(limit) {}

  // Takes bytes up to the end of the current line (or all of them when the
  // line goes on); returns how many it took. Then state() says whether a
  // line is complete.
  std::size_t put(std::string_view bytes);

  State state() const { return state_; }

  // The complete line with its line feed; the reader then starts the next.
  std::string take_line();
  // After a line that is not UTF-8: forgets it and starts the next.
  void skip_line();

  // At the end of the stream: the last line when it had no line feed (as it
  // is), none when nothing was pending. Checks its UTF-8 like any line.
  std::optional<std::string> finish();

  // "line too long", or the UTF-8 complaint.
  static std::string_view error_text(State state);

 private:
  void complete();

  std::size_t limit_;
  std::string line_;
  State state_ = State::need_more;
};

}  // namespace control
