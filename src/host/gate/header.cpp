#include "host/gate/header.hpp"

#include "shared/codec/codec.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace gate {
namespace {

// Keeps the compiler from reasoning about `value` (and so from ending the
// comparison early once it knows the answer).
inline void opaque(unsigned char& value) {
  asm volatile("" : "+r"(value));
}

// The line without white space at its end (the line feed, a carriage return
// before it, spaces), Unicode white space included. Bytes that are not
// UTF-8 end the trimming: the reader refuses them anyway.
std::string_view trim_end(std::string_view line) {
  while (!line.empty()) {
    // The start of the last character: up to three continuation bytes back.
    std::size_t start = line.size() - 1;
    while (start > 0 && line.size() - start < 4 &&
           (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::string_view last = line.substr(start);
    const auto* p = reinterpret_cast<const unsigned char*>(last.data());
    if (codec::utf8::sequence_length(p, last.size()) != last.size()) break;
    if (!models::text::is_white_space(models::text::decode_lossy(last).front())) break;
    line.remove_suffix(last.size());
  }
  return line;
}

}  // namespace

HeaderScan scan_header_line(std::string_view received) {
  const std::string_view window = received.substr(0, header_line_limit);
  const std::size_t feed = window.find('\n');
  if (feed == std::string_view::npos) {
    return {window.size() == header_line_limit ? HeaderScan::State::refused
                                               : HeaderScan::State::need_more,
            0};
  }
  if (!codec::utf8::is_valid(window.substr(0, feed + 1))) return {HeaderScan::State::refused, 0};
  return {HeaderScan::State::complete, feed + 1};
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    opaque(differ);
  }
  opaque(differ);
  return differ == 0;
}

std::optional<GateIdentity> parse_gate_header(std::string_view line, std::string_view gate_secret) {
  auto header = codec::from_text<GateHeader>(trim_end(line));
  if (!header) return std::nullopt;
  if (gate_secret.empty()) return std::nullopt;
  const bool secret_ok = secrets_equal(header->secret, gate_secret);
  if (!secret_ok || header->version != 1 || !header->identity.key.starts_with("SHA256:")) {
    return std::nullopt;
  }
  return std::move(header->identity);
}

}  // namespace gate
