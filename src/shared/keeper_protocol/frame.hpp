// The keeper protocol's frames. Every frame is
//
//   u32 little-endian length (1 to 64 MiB: the kind byte plus the payload),
//   u8 kind, payload
//
// Kind 1 carries one control message as compact JSON; kind 2 one block of
// terminal bytes for one session: u16 little-endian id length, the id
// (UTF-8), then the bytes unchanged (input from a client, output or replay
// from the keeper). Frames of any other kind are read and yield nothing, as
// does a payload that cannot be read: the connection goes on. A length out of
// range cannot be skipped and ends the connection.
//
// Pure functions; FrameReader is the incremental (sans-I/O) form of
// read_frame. Each connection has one reader and one writer, so frames are
// never interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/ipc/frame_reader.hpp"
#include "shared/keeper_protocol/control.hpp"

namespace keeper_protocol {

inline constexpr std::uint8_t kind_control = 1;
inline constexpr std::uint8_t kind_data = 2;
// The largest length field: the kind byte plus a payload of 64 MiB - 1.
inline constexpr std::uint32_t max_frame_length = 64u << 20;
inline constexpr std::size_t max_id_length = 0xffff;
inline constexpr std::size_t header_size = 5;

// A block of terminal bytes for one session.
struct Data {
  std::string id;
  std::string bytes;
  friend bool operator==(const Data&, const Data&) = default;
};

using Frame = std::variant<Control, Data>;

// The complete frame, length and kind included. A data frame's id must be
// shorter than 64 KiB (callers check ids where they come in); a longer one is
// a programming error.
std::string encode(const Frame& frame);
std::string encode_control(const Control& message);

// Appends a data frame without building a Data first: the output path's
// single copy of the bytes.
void append_data(std::string& out, std::string_view id, std::string_view bytes);

// The frame a kind and payload make; none when the payload cannot be read or
// the kind is unknown.
std::optional<Frame> decode(std::uint8_t kind, std::string_view payload);
// The same, taking the payload's buffer for a data frame's bytes.
std::optional<Frame> decode(std::uint8_t kind, std::string&& payload);

// Whether an encoded frame's length field lies within the limit every reader
// enforces. A control message that carries outside text (an unknown session
// id echoed back, an error naming a program) can pass it: such a frame must
// not be sent, for its reader would end the connection.
bool within_limit(std::string_view frame);

// "bad frame length {}"
std::string bad_length_text(std::uint32_t length);

// Takes a stream's bytes in pieces of any size and gives whole frames.
//
//   reader.put(bytes) -> bytes used; then either done() (take() the frame,
//   which is none for an unreadable one), failed() (a bad length: the
//   stream cannot go on), or all bytes were used and more are needed.
//
// The payload grows as its bytes arrive (see ipc::FrameReader).
class FrameReader {
 public:
  std::size_t put(std::string_view bytes);

  bool done() const { return envelope_.done(); }
  bool failed() const { return envelope_.failed(); }
  const std::string& error() const { return error_; }

  // The finished frame, decoded; the reader then waits for the next one.
  // Out of line: an inline body would have every includer compile the
  // frame variant's copy, move and destruction.
  std::optional<Frame> take();

  // Whether the stream may end here without cutting a frame off.
  bool between_frames() const { return envelope_.between_frames(); }

 private:
  ipc::FrameReader envelope_{max_frame_length};
  std::string error_;
};

// Reads exactly one frame from a blocking stream: the frame (none when
// unreadable), or the error of the read ("bad frame length {}", the end of
// the stream as "the connection closed", or the system's error text). Reads
// no byte beyond the frame.
base::Result<std::optional<Frame>> read_frame(int fd);

// Writes a whole buffer to a blocking stream; false with errno set on
// failure. SIGPIPE is not raised.
bool write_all(int fd, std::string_view bytes);

}  // namespace keeper_protocol
