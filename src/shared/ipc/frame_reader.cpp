/*
 * Reads length-prefixed envelopes with a state machine that put() drives from length to kind to
 * body to done, keeping partial progress in the members between calls. Once an envelope is done,
 * put() uses nothing more until take_body() resets the reader; a failed reader stays failed.
 */
#include "shared/ipc/frame_reader.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace ipc {

std::size_t FrameReader::put(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size()) {
    switch (state_) {
      case State::length: {
        // The field may arrive split: with 3 bytes stored, at most 1 is taken.
        std::size_t take = std::min(bytes.size() - used, 4 - length_size_);
        std::memcpy(length_bytes_ + length_size_, bytes.data() + used, take);
        length_size_ += take;
        used += take;
        if (length_size_ < 4) break;
        length_ = std::uint32_t{length_bytes_[0]} | std::uint32_t{length_bytes_[1]} << 8 |
                  std::uint32_t{length_bytes_[2]} << 16 | std::uint32_t{length_bytes_[3]} << 24;
        // Judged before the kind: a length out of range cannot be skipped.
        if (length_ == 0 || length_ > max_length_) {
          state_ = State::failed;
          return used;
        }
        state_ = State::kind;
        break;
      }
      case State::kind:
        kind_ = static_cast<std::uint8_t>(bytes[used++]);
        // Length 1 is a kind alone, so the body state always has at least one byte to wait for.
        state_ = length_ == 1 ? State::done : State::body;
        if (state_ == State::done) return used;
        break;
      case State::body: {
        // Length 5 announces 4 body bytes; with 1 held, at most 3 are taken.
        std::size_t take = std::min(bytes.size() - used, std::size_t{length_ - 1} - body_.size());
        body_.append(bytes.data() + used, take);
        used += take;
        if (body_.size() == length_ - 1) {
          state_ = State::done;
          return used;
        }
        break;
      }
      case State::done:
      case State::failed:
        return used;
    }
  }
  return used;
}

std::string FrameReader::take_body() {
  assert(done());
  state_ = State::length;
  length_size_ = 0;
  // Leaves body_ empty, which the next envelope's size arithmetic relies on.
  return std::exchange(body_, std::string());
}

std::size_t FrameReader::wanted() const {
  switch (state_) {
    case State::length:
      return 4 - length_size_;
    case State::kind:
      return 1;
    case State::body:
      return length_ - 1 - body_.size();
    case State::done:
    case State::failed:
      return 0;
  }
  return 0;
}

}  // namespace ipc
