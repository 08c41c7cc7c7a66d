#include "shared/keeper_protocol/frame.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shared/ipc/utf8.hpp"

namespace keeper_protocol {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void append_frame(std::string& out, std::uint8_t kind, std::string_view payload) {
  out.reserve(out.size() + header_size + payload.size());
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 1));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
}

}  // namespace

bool within_limit(std::string_view frame) {
  return frame.size() >= header_size && frame.size() - 4 <= max_frame_length;
}

std::string bad_length_text(std::uint32_t length) {
  return "bad frame length " + std::to_string(length);
}

void append_data(std::string& out, std::string_view id, std::string_view bytes) {
  if (id.size() > max_id_length) throw std::length_error("a data frame's session id is too long");
  std::size_t payload = 2 + id.size() + bytes.size();
  if (payload + 1 > max_frame_length) throw std::length_error("a data frame is too long");
  out.reserve(out.size() + header_size + payload);
  put_u32(out, static_cast<std::uint32_t>(payload + 1));
  out.push_back(static_cast<char>(kind_data));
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
  Data data{std::string(*id), std::move(payload)};
  data.bytes.erase(0, 2 + data.id.size());
  return Frame(std::move(data));
}

std::size_t FrameReader::put(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size()) {
    if (state_ == State::header) {
      std::size_t take = std::min(header_size - header_size_, bytes.size() - used);
      std::memcpy(header_ + header_size_, bytes.data() + used, take);
      header_size_ += take;
      used += take;
      // The length is judged as soon as it is complete, before the kind.
      if (header_size_ >= 4 && header_size_ - take < 4) {
        length_ = get_u32(header_);
        if (length_ == 0 || length_ > max_frame_length) {
          state_ = State::failed;
          error_ = bad_length_text(length_);
          return used - (header_size_ - 4);
        }
      }
      if (header_size_ < header_size) continue;
      payload_.clear();
      payload_.reserve(length_ - 1);
      state_ = length_ == 1 ? State::done : State::payload;
      if (state_ == State::done) return used;
      continue;
    }
    if (state_ == State::payload) {
      std::size_t take = std::min<std::size_t>(length_ - 1 - payload_.size(), bytes.size() - used);
      payload_.append(bytes.data() + used, take);
      used += take;
      if (payload_.size() == length_ - 1) {
        state_ = State::done;
        return used;
      }
      continue;
    }
    return used;  // done or failed: the caller takes the frame or stops
  }
  return used;
}

std::optional<Frame> FrameReader::take() {
  std::optional<Frame> frame = decode(header_[4], std::move(payload_));
  state_ = State::header;
  header_size_ = 0;
  payload_ = std::string();
  return frame;
}

namespace {

// Reads exactly `size` bytes; an error text on failure.
std::optional<std::string> read_exact(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, into + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return std::string("the connection closed");
    } else if (errno != EINTR) {
      return std::string(std::strerror(errno));
    }
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::optional<Frame>> read_frame(int fd) {
  unsigned char header[header_size];
  if (auto error = read_exact(fd, reinterpret_cast<char*>(header), 4)) return base::fail(*error);
  std::uint32_t length = get_u32(header);
  if (length == 0 || length > max_frame_length) return base::fail(bad_length_text(length));
  if (auto error = read_exact(fd, reinterpret_cast<char*>(header + 4), 1)) {
    return base::fail(*error);
  }
  std::string payload(length - 1, '\0');
  if (auto error = read_exact(fd, payload.data(), payload.size())) return base::fail(*error);
  return decode(header[4], std::move(payload));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace keeper_protocol
