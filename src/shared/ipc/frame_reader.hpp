// The envelope both binary protocols share: a u32 little-endian length (the
// kind byte plus the body), a kind byte, the body. This reader takes a
// stream's bytes in pieces of any size and gives each envelope whole; what a
// kind and body mean, and what a refused length is called, is the protocol's.
//
//   reader.put(bytes) -> bytes used; then either done() (take_body()),
//   failed() (the length is out of range: the stream cannot go on), or all
//   bytes were used and more are needed.
//
// The body grows as its bytes arrive rather than being reserved at the
// announced length, so a peer that announces a large frame and sends little
// costs what it sent. Sans-I/O; one reader per stream, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ipc {

class FrameReader {
 public:
  // Lengths from 1 (a kind and no body) to max_length are read.
  explicit FrameReader(std::uint32_t max_length) : max_length_(max_length) {}

  // Uses bytes up to the end of the current envelope, or up to the end of a
  // refused length field; nothing once done() or failed().
  std::size_t put(std::string_view bytes);

  bool done() const { return state_ == State::done; }
  bool failed() const { return state_ == State::failed; }
  // The refused length, once failed().
  std::uint32_t length() const { return length_; }

  // The finished envelope's kind and body; the reader then waits for the next.
  std::uint8_t kind() const { return kind_; }
  std::string take_body();

  // No byte of an envelope has arrived.
  bool between_frames() const { return state_ == State::length && length_size_ == 0; }
  // The length field is not complete yet.
  bool in_length() const { return state_ == State::length; }

  // How many bytes would complete the current part (the length field, the
  // kind, the body) without reaching past the envelope: what a blocking
  // reader may ask for at most. Zero once done() or failed().
  std::size_t wanted() const;

  // The memory the body holds now.
  std::size_t capacity() const { return body_.capacity(); }

 private:
  enum class State { length, kind, body, done, failed };

  std::uint32_t max_length_;
  State state_ = State::length;
  unsigned char length_bytes_[4]{};
  std::size_t length_size_ = 0;
  std::uint32_t length_ = 0;
  std::uint8_t kind_ = 0;
  std::string body_;
};

}  // namespace ipc
