// Whatever bytes a device sends the file server as its request: the head
// scanner ends the head at the same place however the bytes are split and
// never holds more than its limit, the parser answers any head with valid
// UTF-8 names and values, and a range read from any header against any
// size lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/files_server/limits.hpp"
#include "host/files_server/range.hpp"
#include "host/files_server/request.hpp"
#include "shared/codec/utf8.hpp"

namespace {

using files_server::HeadScanner;

// Scans `bytes` in pieces of `piece` bytes; gives the scanner and the
// number of bytes it took.
std::size_t scan(std::string_view bytes, std::size_t piece, HeadScanner& scanner) {
  std::size_t used = 0;
  while (used < bytes.size() && scanner.state() == HeadScanner::State::need_more) {
    const std::string_view next = bytes.substr(used, piece);
    const HeadScanner::Step step = scanner.put(next);
    if (step.consumed > next.size()) std::abort();
    used += step.consumed;
    if (step.state == HeadScanner::State::need_more && step.consumed != next.size()) std::abort();
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  HeadScanner whole;
  const std::size_t used = scan(bytes, bytes.size() + 1, whole);
  if (whole.head().size() > files_server::head_limit + 1) std::abort();
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    HeadScanner split;
    if (scan(bytes, piece, split) != used || split.state() != whole.state() ||
        split.head() != whole.head()) {
      std::abort();
    }
  }
  if (whole.state() == HeadScanner::State::complete) {
    if (whole.head().size() > files_server::head_limit) std::abort();
    auto request = files_server::parse_request(whole.head());
    if (!request) std::abort();
    for (const auto& [key, values] : request->params) {
      if (!codec::utf8::is_valid(key)) std::abort();
      for (const auto& value : values) {
        if (!codec::utf8::is_valid(value)) std::abort();
      }
    }
    for (const auto& [name, value] : request->headers) {
      if (!codec::utf8::is_valid(name) || !codec::utf8::is_valid(value)) std::abort();
    }
  }

  // The first 8 bytes (when there are) are a file size; the rest a header.
  std::uint64_t file_size = 0;
  std::string_view header = bytes;
  if (size >= sizeof file_size) {
    std::memcpy(&file_size, data, sizeof file_size);
    header = bytes.substr(sizeof file_size);
  }
  for (const std::uint64_t length : {file_size, std::uint64_t{0}, std::uint64_t{10}}) {
    if (auto range = files_server::read_range(header, length)) {
      if (range->start > range->end || range->end >= length) std::abort();
    }
    if (auto range = files_server::read_range(bytes, length)) {
      if (range->start > range->end || range->end >= length) std::abort();
    }
  }
  if (files_server::parse_unsigned(bytes)) {
    const std::string_view digits = bytes.substr(bytes.front() == '+' ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
