// A history's text: output appended at the back and let go from the front.
//
// A capped history lets an eighth of its text go at each cut; erasing that
// front from a string moves the other seven eighths every time. Here the
// front is only stepped over, and the dead bytes are reclaimed when an append
// would otherwise make the string grow: the room a string keeps after its
// last growth then holds several cuts' worth, and the live text is moved once
// for all of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace history {

class Text {
 public:
  Text() = default;
  explicit Text(std::string bytes) : bytes_(std::move(bytes)) {}
  Text& operator=(std::string bytes) {
    bytes_ = std::move(bytes);
    front_ = 0;
    return *this;
  }

  std::string_view view() const { return std::string_view(bytes_).substr(front_); }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return bytes_.size() - front_; }
  bool empty() const { return size() == 0; }
  char operator[](std::size_t i) const { return bytes_[front_ + i]; }
  // A copy, as a string's.
  std::string substr(std::size_t from, std::size_t n = std::string::npos) const {
    return std::string(view().substr(from, n));
  }

  Text& append(std::string_view more);
  Text& append(std::string_view more, std::size_t from, std::size_t n) {
    return append(more.substr(from, n));
  }
  Text& operator+=(std::string_view more) { return append(more); }
  // Lets the first `n` bytes go (all of them when `n` is larger).
  void erase_front(std::size_t n);

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::string bytes_;
  std::size_t front_ = 0;  // bytes_[0, front_) are let go
};

}  // namespace history
