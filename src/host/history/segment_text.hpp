// The bytes of a compacted segment, shared by every copy of the segment.
//
// The history and each inline view that started inside its cuts hold the
// same segment list; on the alternate screen the list is compacted again at
// every cut and handed to the views afresh. Copies of a segment point at one
// immutable string instead of copying it, and two copies compare equal
// without reading their bytes.
//
// A plain value; the shared string is never changed once made, so copies may
// be read from any thread. `take` moves the bytes out only when no other copy
// exists, which a caller holding the only reachable copy (under its owner's
// lock) can rely on.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace history {

class SegmentText {
 public:
  SegmentText() = default;
  SegmentText(std::string bytes)  // NOLINT: a segment is made from its bytes
      : bytes_(bytes.empty() ? nullptr : std::make_shared<std::string>(std::move(bytes))) {}
  SegmentText(const char* bytes) : SegmentText(std::string(bytes)) {}  // NOLINT

  const std::string& str() const { return bytes_ ? *bytes_ : empty_string(); }
  operator const std::string&() const { return str(); }  // NOLINT
  operator std::string_view() const { return str(); }    // NOLINT
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }

  // The bytes as a string of the caller's: moved out when this is the only
  // copy, else copied. Leaves this empty.
  std::string take() {
    std::shared_ptr<std::string> bytes = std::move(bytes_);
    if (!bytes) return {};
    if (bytes.use_count() != 1) return *bytes;
    // A copy just let go on another thread was read before its count went
    // down; the fence orders those reads before the move.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::move(*bytes);
  }

  friend bool operator==(const SegmentText& a, const SegmentText& b) {
    return a.bytes_ == b.bytes_ || a.str() == b.str();
  }

 private:
  static const std::string& empty_string() {
    static const std::string none;
    return none;
  }

  std::shared_ptr<std::string> bytes_;  // null when empty; never changed once shared
};

}  // namespace history
