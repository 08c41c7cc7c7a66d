// The parameters of a csi or DCS header, read only when a scanner asks for
// them: most sequences in output are colours that no scanner looks into, and
// reading their numbers was most of what a colour cost. A sequence that lies
// whole in one chunk keeps its parameter bytes as a view; one that crossed
// chunks was read by the state machine, which keeps its numbers instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace vt_tokens {

// One parameter of a csi or DCS header. An empty parameter has value 0.
// Values saturate at `max_value`, above every number a sequence means.
struct Param {
  static constexpr std::uint64_t max_value = 0xFFFF'FFFF'FFFFull;
  std::uint64_t value = 0;
  bool empty = true;
  bool sub = false;  // follows ':', a sub-parameter of the parameter before
};

class Params {
 public:
  // Walks the parameters from the first, reading each one's digits as it
  // goes.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Param;
    using difference_type = std::ptrdiff_t;
    using pointer = const Param*;
    using reference = const Param&;

    iterator() = default;
    const Param& operator*() const { return param_; }
    const Param* operator->() const { return &param_; }
    iterator& operator++() {
      ++index_;
      if (parsed_ != nullptr) {
        if (index_ < count_) param_ = parsed_[index_];
      } else if (index_ < count_) {
        param_ = read(bytes_, at_);
      }
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class Params;
    iterator(const Params& params, std::size_t index)
        : bytes_(params.bytes_), parsed_(params.parsed_), count_(params.size()), index_(index) {
      if (index_ >= count_) return;
      param_ = parsed_ != nullptr ? parsed_[index_] : read(bytes_, at_);
    }

    std::string_view bytes_;
    const Param* parsed_ = nullptr;
    std::size_t count_ = 0;
    std::size_t index_ = 0;
    std::size_t at_ = 0;  // in `bytes_`, after the parameter last read
    Param param_;
  };

  Params() = default;
  // `bytes` holds only '0'..'9', ':' and ';'.
  static Params of_bytes(std::string_view bytes) {
    Params params;
    params.bytes_ = bytes;
    return params;
  }
  static Params of_parsed(std::span<const Param> parsed) {
    Params params;
    params.parsed_ = parsed.data();
    params.count_ = parsed.size();
    return params;
  }

  // How many parameters `bytes` hold: one more than their separators, or
  // none.
  static std::size_t count(std::string_view bytes) {
    if (bytes.empty()) return 0;
    std::size_t separators = 0;
    for (const char byte : bytes) separators += byte == ';' || byte == ':';
    return separators + 1;
  }

  // Counted when asked, as the numbers are read: most sequences are never
  // asked.
  std::size_t size() const { return parsed_ != nullptr ? count_ : count(bytes_); }
  bool empty() const { return parsed_ != nullptr ? count_ == 0 : bytes_.empty(); }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const {
    iterator at;
    at.index_ = size();
    return at;
  }
  // The parameter at `index` (< size()).
  Param operator[](std::size_t index) const {
    if (parsed_ != nullptr) return parsed_[index];
    std::size_t at = 0;
    Param param;
    for (std::size_t i = 0; i <= index; ++i) param = read(bytes_, at);
    return param;
  }
  // The number at `index`, or `otherwise` when it is empty or missing: what
  // a sequence means by a parameter left out.
  std::uint64_t value_or(std::size_t index, std::uint64_t otherwise) const {
    if (index >= size()) return otherwise;
    const Param param = (*this)[index];
    return param.empty ? otherwise : param.value;
  }

 private:
  // Reads the parameter that starts at `at` (just after its separator, or at
  // 0) and moves `at` past its own separator.
  static Param read(std::string_view bytes, std::size_t& at) {
    Param param;
    if (at > 0) param.sub = bytes[at - 1] == ':';
    for (; at < bytes.size(); ++at) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      if (byte == ';' || byte == ':') {
        ++at;
        return param;
      }
      const std::uint64_t digit = byte - '0';
      param.value = param.value > (Param::max_value - digit) / 10 ? Param::max_value
                                                                  : param.value * 10 + digit;
      param.empty = false;
    }
    return param;
  }

  std::string_view bytes_;
  const Param* parsed_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace vt_tokens
