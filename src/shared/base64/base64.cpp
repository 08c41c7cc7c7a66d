// Strict table-driven decoding in one pass, and one encoder for both
// alphabets.
#include "shared/base64/base64.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace base64 {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xff;

// The value of each byte in the standard alphabet; "=" is not in it, so
// padding anywhere but where it was taken off the end is caught with the
// other characters.
constexpr std::array<std::uint8_t, 256> kSextets = [] {
  std::array<std::uint8_t, 256> sextets{};
  sextets.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    sextets[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
  }
  return sextets;
}();

// Printable ASCII is shown as itself, anything else by its value, so that an
// error text stays one readable line whatever the input was.
std::string describe(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  constexpr std::string_view hex = "0123456789abcdef";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 0xf];
}

base::Error invalid_at(unsigned char c, std::size_t offset) {
  if (c == '=') return base::fail("invalid padding at offset " + std::to_string(offset));
  return base::fail("invalid character " + describe(c) + " at offset " + std::to_string(offset));
}

// How many characters of `text` carry data, or the error when its length
// cannot be a canonical text with this padding.
base::Result<std::size_t> data_length(std::string_view text, Padding padding) {
  if (padding == Padding::none) {
    if (text.size() % 4 == 1) {
      return base::fail("invalid length " + std::to_string(text.size()) +
                        ", one more than a multiple of 4");
    }
    return text.size();
  }
  if (text.size() % 4 != 0) {
    return base::fail("invalid length " + std::to_string(text.size()) +
                      ", expected a multiple of 4");
  }
  // With the length a multiple of 4 and at most the last two characters taken
  // as padding, the last group keeps two or three data characters, so the
  // padding is always the amount that group needs; any other "=" falls among
  // the data characters.
  std::size_t padding_chars = 0;
  if (text.ends_with('=')) padding_chars = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() - padding_chars;
}

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += alphabet[group >> 18];
    out += alphabet[(group >> 12) & 0x3f];
    out += alphabet[(group >> 6) & 0x3f];
    out += alphabet[group & 0x3f];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 0) return out;
  std::uint32_t group = p[i] << 16;
  if (left == 2) group |= p[i + 1] << 8;
  out += alphabet[group >> 18];
  out += alphabet[(group >> 12) & 0x3f];
  if (left == 2) out += alphabet[(group >> 6) & 0x3f];
  if (pad) out.append(3 - left, '=');
  return out;
}

}  // namespace

base::Result<std::string> decode(std::string_view text, Padding padding) {
  auto length = data_length(text, padding);
  if (!length) return std::move(length).take_error();
  const std::size_t data_chars = *length;

  std::string out;
  out.reserve(data_chars / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;  // low bits of `bits` not yet written out
  for (std::size_t i = 0; i < data_chars; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t sextet = kSextets[c];
    if (sextet == kNotInAlphabet) return invalid_at(c, i);
    bits = (bits << 6) | sextet;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  // The bits below the last whole byte must be zero, or "QQ==" and "QR=="
  // would both decode to "A".
  if ((bits & ((1u << held) - 1)) != 0) {
    return base::fail("non-zero trailing bits at offset " + std::to_string(data_chars - 1));
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode_with(bytes, kStandard, true);
}

std::string encode_url(std::string_view bytes) {
  return encode_with(bytes, kUrlSafe, false);
}

}  // namespace base64
