// The query readers of a WebSocket URL.
#include "host/remote/query.hpp"

#include <array>
#include <cstdint>

#include "shared/codec/utf8.hpp"

namespace remote {

namespace {

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(invalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto symbols = make_table();

// Calls `visit` with each "&"-separated segment, empty ones included, until
// it returns true; whether one did.
template <class Visit>
bool any_segment(std::string_view query, Visit visit) {
  for (;;) {
    const std::size_t amp = query.find('&');
    if (visit(query.substr(0, amp))) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const std::uint8_t value = symbols[static_cast<unsigned char>(c)];
    if (value == invalid) return std::nullopt;
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // The bits left over (2 or 4) pad the last symbol and must be zero, so
  // that each byte string has exactly one spelling.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> url_sign_in(std::string_view query) {
  constexpr std::string_view key = "auth=";
  std::optional<std::string_view> value;
  any_segment(query, [&](std::string_view segment) {
    if (!segment.starts_with(key)) return false;
    value = segment.substr(key.size());
    return true;
  });
  if (!value || value->size() > sign_in_value_limit) return std::nullopt;
  std::string_view unpadded = *value;
  while (unpadded.ends_with('=')) unpadded.remove_suffix(1);
  auto text = decode_base64url(unpadded);
  if (!text || text->size() > sign_in_limit || !codec::utf8::is_valid(*text)) return std::nullopt;
  return text;
}

bool wants_deflate(std::string_view query) {
  return any_segment(query, [](std::string_view segment) { return segment == "z=deflate"; });
}

}  // namespace remote
