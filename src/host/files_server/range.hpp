// The numbers a device sends in headers: a byte range of one file and a
// body length. Pure text readers; any bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace files_server {

// An unsigned decimal number, a leading "+" allowed ("+" or "-" alone is
// not a number); none for anything else or a value above 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// Inclusive byte positions within a file.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The satisfiable range a "range" header asks of a file of `size` bytes,
// or none when the header is to be ignored (the whole file is sent then).
// Only "bytes=" ranges are read and of a list only the first; a range past
// the end is unsatisfiable, and so ignored.
std::optional<ByteRange> read_range(std::string_view header, std::uint64_t size);

}  // namespace files_server
