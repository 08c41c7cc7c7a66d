// Session output on the terminal socket as a binary frame rather than a JSON
// line. The socket speaks JSON lines; a command line that says in its hello
// that it reads these frames, and whose host grants it, gets each
// "session.output" as a frame instead: the same fields, the bytes as they
// are. JSON escapes a full-screen program's ESC and control bytes at up to
// six bytes each, and both ends spent most of a flood writing and reading
// those escapes. Every other message stays a JSON line.
//
// A frame is a NUL, which starts no JSON line, then the envelope the binary
// protocols share (ipc::FrameReader): a u32 little-endian length of the kind
// and body, the kind byte `output_kind`, the body:
//
//   u8 n, the session id (n bytes), u64 little-endian offset, the bytes.
//
// No line feed follows. Sans-I/O; one reader per stream, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/ipc/frame_reader.hpp"

namespace terminal_socket {

// What starts a frame in the stream of lines.
inline constexpr char frame_mark = '\0';
inline constexpr std::uint8_t output_kind = 1;

// The member of "local.hello" that asks for frames, and of its "ok" that
// grants them: the frames' version, 1.
inline constexpr std::string_view raw_output_key = "rawOutput";
inline constexpr int raw_output_version = 1;

struct Output {
  std::string session_id;
  std::uint64_t offset = 0;
  std::string bytes;
  bool operator==(const Output&) const = default;
};

// The whole frame, mark included. A session id longer than 255 bytes is
// cut there (the host's are 36).
std::string encode_output(std::string_view session_id, std::uint64_t offset,
                          std::string_view bytes);

// Cuts the host's stream into its JSON lines and its frames. A line is at
// most `max_line` bytes without its feed, a frame's envelope at most
// `max_frame`; past either the stream cannot be read on. A frame of another
// kind is skipped (a later host's, granted by a later hello); an output
// frame whose body is shorter than its header fails the stream.
class StreamReader {
 public:
  enum class State { need_more, line, output, failed };

  StreamReader(std::size_t max_line, std::uint32_t max_frame)
      : max_line_(max_line), frames_(max_frame) {}

  // Takes bytes up to the end of one line or frame; returns how many.
  // Then state() says whether one is complete.
  std::size_t put(std::string_view bytes);
  State state() const { return state_; }

  // The complete line without its feed. It may view the bytes given to the
  // last put() when the line lay whole in them: valid until the next put().
  std::string_view line() const { return line_view_; }
  // The complete output frame.
  Output take_output();

 private:
  void clear_done();

  std::size_t max_line_;
  ipc::FrameReader frames_;
  State state_ = State::need_more;
  bool in_frame_ = false;
  std::string line_;
  std::string_view line_view_;
  Output output_;
};

}  // namespace terminal_socket
