/*
 * Collects bytes in line_ until a line feed completes it, moving state_ from need_more to line,
 * not_utf8 or too_long. put() takes nothing in those last three states; take_line() leads back
 * from line and skip_line() from not_utf8, but too_long is final.
 */
#include "shared/control/line_reader.hpp"

#include <cassert>
#include <utility>

#include "shared/ipc/utf8.hpp"

namespace control {

std::size_t LineReader::put(std::string_view bytes) {
  if (state_ != State::need_more) return 0;
  std::size_t room = limit_ - line_.size();
  auto feed = bytes.find('\n');
  // With a limit of 10 and 8 bytes held, room is 2: a feed at index 1 makes exactly 10 bytes and
  // fits, at index 2 it would make 11.
  if (feed != std::string_view::npos && feed < room) {
    line_.append(bytes.substr(0, feed + 1));
    complete();
    return feed + 1;
  }
  if (bytes.size() > room) {
    // One byte more than a line may hold, and still no line feed.
    state_ = State::too_long;
    line_.clear();
    return room + 1;
  }
  line_.append(bytes);
  return bytes.size();
}

void LineReader::complete() {
  state_ = ipc::valid_utf8(line_) ? State::line : State::not_utf8;
}

std::string LineReader::take_line() {
  assert(state_ == State::line);
  state_ = State::need_more;
  return std::exchange(line_, {});
}

void LineReader::skip_line() {
  assert(state_ == State::not_utf8);
  state_ = State::need_more;
  line_.clear();
}

std::optional<std::string> LineReader::finish() {
  if (state_ != State::need_more || line_.empty()) return std::nullopt;
  complete();
  if (state_ != State::line) return std::nullopt;
  return take_line();
}

std::string_view LineReader::error_text(State state) {
  switch (state) {
    case State::too_long:
      return "line too long";
    case State::not_utf8:
      return "stream did not contain valid UTF-8";
    default:
      return {};
  }
}

}  // namespace control
