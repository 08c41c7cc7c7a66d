/*
 * Turns JSON texts and terminal output into length-prefixed frames and back. Both encoders build a
 * body and pass it to framed(), which adds the header. Incoming bytes gather in the reader's
 * envelope until a frame is whole, then take() hands its kind and body to decode(). Data bodies
 * are parsed front to back, so the reading order must match encode_data().
 */
#include "shared/desktop_pipe/frame.hpp"

#include <algorithm>
#include <cassert>

#include "shared/ipc/utf8.hpp"

namespace desktop_pipe::frame {
namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Starts at the last byte, so the first ends up lowest: 01 02 gives 0x0201, or 513. The unsigned
// cast keeps bytes from 0x80 up from sign-extending over the higher bits.
std::uint64_t get_le(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// The longest prefix of at most 255 bytes that ends on a character boundary.
std::string_view name_field(std::string_view name) {
  std::size_t cut = std::min<std::size_t>(name.size(), 255);
  while (cut > 0 && cut < name.size() && ipc::is_utf8_continuation(name[cut])) --cut;
  return name.substr(0, cut);
}

void append_name(std::string& out, std::string_view name) {
  auto field = name_field(name);
  out.push_back(static_cast<char>(field.size()));
  out.append(field);
}

bool read_name(std::string_view& rest, std::string& out, std::string& error) {
  // The empty test comes first because size() - 1 would wrap at zero. A length byte of 5 with four
  // bytes after it is truncated.
  if (rest.empty() || rest.size() - 1 < static_cast<unsigned char>(rest[0])) {
    error = "a truncated data frame";
    return false;
  }
  std::size_t length = static_cast<unsigned char>(rest[0]);
  auto name = rest.substr(1, length);
  if (!ipc::valid_utf8(name)) {
    error = "a data frame's name is not UTF-8";
    return false;
  }
  out.assign(name);
  rest.remove_prefix(1 + length);
  return true;
}

}  // namespace

base::Error invalid(std::string text) {
  return base::fail(std::move(text));
}

std::string framed(std::uint8_t kind, std::string_view body) {
  assert(body.size() < max_length);
  std::string out;
  out.reserve(5 + body.size());
  // The length counts the kind byte too: a 3-byte body is sent with length 4 and makes 8 bytes in
  // all.
  put_le(out, body.size() + 1, 4);
  out.push_back(static_cast<char>(kind));
  out.append(body);
  return out;
}

std::string encode_json_text(std::string_view json) {
  return framed(kind_json, json);
}

std::string encode_data(const DataFrame& data) {
  std::string body;
  body.reserve(data.label.size() + data.session_id.size() + data.text.size() + 16);
  append_name(body, data.label);
  append_name(body, data.session_id);
  put_le(body, data.offset, 8);
  body.append(data.text);
  return framed(kind_data, body);
}

base::Result<PipeFrame> decode(std::uint8_t kind, std::string_view body) {
  if (kind == kind_json) return PipeFrame(JsonFrame{std::string(body)});
  if (kind != kind_data) return PipeFrame(JsonFrame{std::string(unknown_frame)});
  DataFrame data;
  std::string error;
  // Each call drops the name it read from the front of body; the first failure stops the chain and
  // keeps its error.
  if (!read_name(body, data.label, error) || !read_name(body, data.session_id, error)) {
    return invalid(std::move(error));
  }
  if (body.size() < 8) return invalid("a truncated data frame");
  data.offset = get_le(body.substr(0, 8));
  body.remove_prefix(8);
  // Each frame is checked alone, so output must be split between characters: one cut across two
  // frames is refused.
  if (!ipc::valid_utf8(body)) return invalid("terminal output that is not UTF-8");
  data.text.assign(body);
  return PipeFrame(std::move(data));
}

std::size_t FrameReader::put(std::string_view bytes) {
  std::size_t used = envelope_.put(bytes);
  if (envelope_.failed()) error_ = "a frame of an impossible size";
  return used;
}

base::Result<PipeFrame> FrameReader::take() {
  assert(done());
  // Read before take_body(), which readies the envelope for the next frame; within one call the
  // argument order would be unspecified.
  std::uint8_t kind = envelope_.kind();
  return decode(kind, envelope_.take_body());
}

}  // namespace desktop_pipe::frame
