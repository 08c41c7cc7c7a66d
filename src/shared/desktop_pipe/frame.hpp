// The frame layer of the desktop pipe, the same at both ends. A frame is a
// u32 little-endian length (1 to 64 MiB: the kind byte plus the body), a kind
// byte and the body: kind 1 carries one JSON message, kind 2 one piece of
// terminal output for one window, copied unchanged (no JSON escaping):
//
//   u8 label length, label, u8 session id length, session id,
//   u64 little-endian output offset, UTF-8 text (the rest)
//
// A frame of any other kind reads as the message {"t":"unknownFrame"}, so a
// newer peer's new kinds are skipped. The codec keeps no state between
// frames; FrameReader reads a stream of them (sans-I/O), growing a body as its
// bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/ipc/frame_reader.hpp"

namespace desktop_pipe {

// The terminal-data body of a kind-2 frame.
struct DataFrame {
  std::string label;         // the window the data is for
  std::string session_id;    // the session the output belongs to
  std::string text;          // UTF-8
  std::uint64_t offset = 0;  // of the text's first byte in the session's output stream

  bool operator==(const DataFrame&) const = default;
};

// A JSON message's text, to be read by the message readers.
struct JsonFrame {
  std::string text;
  bool operator==(const JsonFrame&) const = default;
};

using PipeFrame = std::variant<JsonFrame, DataFrame>;

namespace frame {

inline constexpr std::uint8_t kind_json = 1;
inline constexpr std::uint8_t kind_data = 2;
// The largest length field: the kind byte and a body of 64 MiB - 1.
inline constexpr std::uint32_t max_length = 64u << 20;
inline constexpr std::string_view unknown_frame = R"({"t":"unknownFrame"})";

// Length (body + 1), kind, body: exactly 5 + body.size() bytes. The body
// must be shorter than max_length: the reader refuses a longer frame and
// drops the connection, and past 4 GiB the length field would wrap and the
// rest of the body would be read as frames of its own. Senders split
// terminal output and keep messages under it.
std::string framed(std::uint8_t kind, std::string_view body);

// A kind-2 frame. Names longer than 255 bytes are cut at the last UTF-8
// character boundary within 255 bytes.
std::string encode_data(const DataFrame& data);

// A frame of kind 1 around a JSON text the caller wrote.
std::string encode_json_text(std::string_view json);

// The frame's meaning. Failures: "a truncated data frame", "a data frame's
// name is not UTF-8", "terminal output that is not UTF-8".
base::Result<PipeFrame> decode(std::uint8_t kind, std::string_view body);

// Every format error of the desktop pipe.
base::Error invalid(std::string text);

// Takes a stream's bytes in pieces of any size and gives whole frames.
//
//   reader.put(bytes) -> bytes used; then either done() (take() the frame),
//   failed() (the stream cannot go on), or all bytes used and more needed.
//
// At the end of the stream, between_frames() tells a clean end (no frame
// begun, or only part of a length field) from a frame cut off.
class FrameReader {
 public:
  std::size_t put(std::string_view bytes);

  bool done() const { return envelope_.done(); }
  bool failed() const { return envelope_.failed(); }
  const std::string& error() const { return error_; }

  // The finished frame, decoded; the reader then waits for the next one.
  base::Result<PipeFrame> take();

  bool between_frames() const { return envelope_.in_length(); }

 private:
  ipc::FrameReader envelope_{max_length};
  std::string error_;
};

}  // namespace frame
}  // namespace desktop_pipe
