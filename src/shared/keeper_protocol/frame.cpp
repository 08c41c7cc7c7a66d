/*
 * Builds and parses the keeper's frames and moves them over blocking descriptors. Encoding puts
 * the length and kind ahead of a payload, either control text or an id with raw bytes. Both
 * FrameReader and read_frame let the ipc reader gather the envelope, then hand kind and body to
 * decode. A bad length is reported as an error, while an unreadable body gives an empty optional,
 * so callers can tell a lost stream from a skippable frame.
 */
#include "shared/keeper_protocol/frame.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shared/ipc/utf8.hpp"

namespace keeper_protocol {

namespace {

// Shifting out the low byte first fixes the wire order whatever the machine's own: 258 becomes 02
// 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void append_frame(std::string& out, std::uint8_t kind, std::string_view payload) {
  out.reserve(out.size() + header_size + payload.size());
  // The length counts the kind byte but not itself: a 10-byte payload gives 11, and 15 bytes in
  // all.
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 1));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
}

}  // namespace

bool within_limit(std::string_view frame) {
  // The size test comes first because subtracting 4 from a shorter unsigned size would wrap
  // around.
  return frame.size() >= header_size && frame.size() - 4 <= max_frame_length;
}

std::string bad_length_text(std::uint32_t length) {
  return "bad frame length " + std::to_string(length);
}

void append_data(std::string& out, std::string_view id, std::string_view bytes) {
  // Both limits are checked before anything is appended, so a throw leaves `out` as it was.
  if (id.size() > max_id_length) throw std::length_error("a data frame's session id is too long");
  std::size_t payload = 2 + id.size() + bytes.size();
  if (payload + 1 > max_frame_length) throw std::length_error("a data frame is too long");
  out.reserve(out.size() + header_size + payload);
  put_u32(out, static_cast<std::uint32_t>(payload + 1));
  out.push_back(static_cast<char>(kind_data));
  // The id's length goes low byte first: 300 is written as 2c 01.
  out.push_back(static_cast<char>(id.size() & 0xff));
  out.push_back(static_cast<char>(id.size() >> 8));
  out.append(id);
  out.append(bytes);
}

std::string encode_control(const Control& message) {
  std::string out;
  append_frame(out, kind_control, control_text(message));
  return out;
}

std::string encode(const Frame& frame) {
  if (const auto* message = std::get_if<Control>(&frame)) return encode_control(*message);
  const auto& data = std::get<Data>(frame);
  std::string out;
  append_data(out, data.id, data.bytes);
  return out;
}

namespace {

// The id of a data payload, when it is readable.
std::optional<std::string_view> data_id(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  // Without the unsigned casts, a byte above 0x7f would sign-extend where char is signed and spoil
  // the length.
  std::size_t id_length = static_cast<unsigned char>(payload[0]) |
                          static_cast<std::size_t>(static_cast<unsigned char>(payload[1])) << 8;
  if (payload.size() < 2 + id_length) return std::nullopt;
  std::string_view id = payload.substr(2, id_length);
  if (!ipc::valid_utf8(id)) return std::nullopt;
  return id;
}

std::optional<Frame> decode_control(std::string_view payload) {
  auto message = read_control(payload);
  if (!message) return std::nullopt;
  return Frame(std::move(*message));
}

}  // namespace

std::optional<Frame> decode(std::uint8_t kind, std::string_view payload) {
  if (kind == kind_control) return decode_control(payload);
  if (kind != kind_data) return std::nullopt;
  auto id = data_id(payload);
  if (!id) return std::nullopt;
  return Frame(Data{std::string(*id), std::string(payload.substr(2 + id->size()))});
}

std::optional<Frame> decode(std::uint8_t kind, std::string&& payload) {
  if (kind == kind_control) return decode_control(payload);
  if (kind != kind_data) return std::nullopt;
  auto id = data_id(payload);
  if (!id) return std::nullopt;
  // `id` views into `payload`, so it is copied before the buffer is moved; braced initializers run
  // left to right.
  Data data{std::string(*id), std::move(payload)};
  // Drops the id prefix in place, so the terminal bytes need no second buffer.
  data.bytes.erase(0, 2 + data.id.size());
  return Frame(std::move(data));
}

std::optional<Frame> FrameReader::take() {
  // The kind is read first, since taking the body readies the envelope for the next frame.
  std::uint8_t kind = envelope_.kind();
  return decode(kind, envelope_.take_body());
}

std::size_t FrameReader::put(std::string_view bytes) {
  std::size_t used = envelope_.put(bytes);
  // Only the first failure sets the text; later calls leave it alone.
  if (envelope_.failed() && error_.empty()) error_ = bad_length_text(envelope_.length());
  return used;
}

base::Result<std::optional<Frame>> read_frame(int fd) {
  ipc::FrameReader reader(max_frame_length);
  // Asking for no more than the reader wants never reads past the frame.
  char chunk[16 * 1024];
  while (!reader.done()) {
    ssize_t n = ::read(fd, chunk, std::min(reader.wanted(), sizeof chunk));
    if (n == 0) return base::fail("the connection closed");
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::strerror(errno));
    }
    reader.put(std::string_view(chunk, static_cast<std::size_t>(n)));
    if (reader.failed()) return base::fail(bad_length_text(reader.length()));
  }
  std::uint8_t kind = reader.kind();
  return decode(kind, reader.take_body());
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // send works only on sockets; for other descriptors the same bytes go through write, and its
    // result meets the checks below.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A call may accept only part of the buffer, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace keeper_protocol
