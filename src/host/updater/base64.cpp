// Table-driven strict base64 decoding.
#include "host/updater/base64.hpp"

#include <array>
#include <cstdint>

namespace updater::base64 {

namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kTable = make_table();

std::string describe_char(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  constexpr std::string_view hex = "0123456789abcdef";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 0xf];
}

base::Error invalid_char(unsigned char c, std::size_t offset) {
  return base::fail("invalid character " + describe_char(c) + " at offset " +
                    std::to_string(offset));
}

}  // namespace

base::Result<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return base::fail("invalid length " + std::to_string(text.size()) +
                      ", expected a multiple of 4");
  }
  // With the length a multiple of 4 and at most the last two characters
  // taken as padding, the last group keeps two or three data characters, so
  // the padding is always the amount that group needs; any other "=" falls
  // among the data characters below.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t data_chars = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint8_t sextet = kTable[c];
    if (sextet == kInvalid) {
      return c == '=' ? base::fail("invalid padding at offset " + std::to_string(i))
                      : invalid_char(c, i);
    }
    bits = (bits << 6) | sextet;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xff));
    }
  }
  // The bits below the last whole byte must be zero, or "QQ==" and "QR=="
  // would both decode to "A".
  if ((bits & ((1u << bit_count) - 1)) != 0) {
    return base::fail("non-zero trailing bits at offset " + std::to_string(data_chars - 1));
  }
  return out;
}

}  // namespace updater::base64
