/*
 * Writes session output as binary frames and cuts a mixed stream of lines and frames back apart.
 * `put` stops after one complete line or frame and returns how much it took, so a caller passes
 * the remaining bytes again. A partial line waits in `line_`, a partial frame in `frames_`, and
 * `in_frame_` says which of them the next bytes continue.
 */
#include "shared/terminal_socket/output_frame.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace terminal_socket {

namespace {

// The id's size travels in one byte.
constexpr std::size_t id_limit = 255;
constexpr std::size_t offset_size = 8;

void put_le(std::string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string encode_output(std::string_view session_id, std::uint64_t offset,
                          std::string_view bytes) {
  session_id = session_id.substr(0, id_limit);
  // An id of 36 bytes with 10 bytes of output makes a body of 55; the length field says 56, since
  // it counts the kind, and the whole frame takes 61.
  const std::size_t body = 1 + session_id.size() + offset_size + bytes.size();
  std::string out;
  out.reserve(1 + 4 + 1 + body);
  out.push_back(frame_mark);
  put_le(out, 1 + body, 4);
  out.push_back(static_cast<char>(output_kind));
  out.push_back(static_cast<char>(session_id.size()));
  out.append(session_id);
  put_le(out, offset, offset_size);
  out.append(bytes);
  return out;
}

// A partial line survives, because its state is still `need_more`; a failure is permanent.
void StreamReader::clear_done() {
  if (state_ == State::line) {
    line_.clear();
    line_view_ = {};
  }
  if (state_ != State::failed) state_ = State::need_more;
}

std::size_t StreamReader::put(std::string_view bytes) {
  clear_done();
  std::size_t used = 0;
  while (used < bytes.size() && state_ == State::need_more) {
    if (in_frame_) {
      used += frames_.put(bytes.substr(used));
      if (frames_.failed()) {
        state_ = State::failed;
        break;
      }
      if (!frames_.done()) continue;
      in_frame_ = false;
      const std::uint8_t kind = frames_.kind();
      std::string body = frames_.take_body();
      if (kind != output_kind) continue;
      // Read as unsigned, or an id of 200 bytes would become a huge size. An empty body fails the
      // header check below.
      const std::size_t id_size = body.empty() ? 0 : static_cast<unsigned char>(body[0]);
      const std::size_t header = 1 + id_size + offset_size;
      if (body.size() < header) {
        state_ = State::failed;
        break;
      }
      output_.session_id.assign(body, 1, id_size);
      output_.offset = 0;
      for (std::size_t i = 0; i < offset_size; ++i) {
        output_.offset |= std::uint64_t{static_cast<unsigned char>(body[1 + id_size + i])}
                          << (8 * i);
      }
      // The bytes move rather than copy: they are most of the frame.
      body.erase(0, header);
      output_.bytes = std::move(body);
      state_ = State::output;
      break;
    }
    // A NUL after the start of a line is line text.
    if (line_.empty() && bytes[used] == frame_mark) {
      in_frame_ = true;
      ++used;
      continue;
    }
    const std::string_view rest = bytes.substr(used);
    const std::size_t feed = rest.find('\n');
    const std::size_t take = feed == std::string_view::npos ? rest.size() : feed;
    if (line_.size() + take > max_line_) {
      state_ = State::failed;
      break;
    }
    if (line_.empty() && feed != std::string_view::npos) {
      // Whole in what was given: not copied.
      line_view_ = rest.substr(0, feed);
    } else {
      // The view is taken again after each append, which may move the buffer.
      line_.append(rest.substr(0, take));
      line_view_ = line_;
    }
    used += take;
    if (feed == std::string_view::npos) continue;
    ++used;
    state_ = State::line;
  }
  return used;
}

Output StreamReader::take_output() {
  assert(state_ == State::output);
  state_ = State::need_more;
  return std::exchange(output_, Output{});
}

}  // namespace terminal_socket
