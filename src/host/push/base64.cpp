// One encoder for both alphabets and a strict table-driven decoder.
#include "host/push/base64.hpp"

#include <array>
#include <cstdint>

namespace push::base64 {

namespace {

// Converts bytes to base64 text and back, without state between calls. The two public encoders
// share one routine and differ in alphabet and padding, while the decoder looks characters up in a
// table computed at compile time from the standard alphabet.
constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Real sextets run from 0 to 63, so this value cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_sextets() {
  std::array<std::uint8_t, 256> sextets{};
  sextets.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    // The cast keeps the index within 0 to 255 where char is signed; decoding needs the same cast.
    sextets[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
  }
  return sextets;
}

constexpr auto kSextets = make_sextets();

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Room for the padded length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += alphabet[group >> 18];
    out += alphabet[(group >> 12) & 0x3f];
    out += alphabet[(group >> 6) & 0x3f];
    out += alphabet[group & 0x3f];
  }
  std::size_t left = bytes.size() - i;
  if (left == 0) return out;
  // One or two bytes remain, placed at the top of the group with zeros below. "Ma" gives 0x4D6100,
  // so sextets 19, 22 and 4, written "TWE" plus one "=" when padded.
  std::uint32_t group = p[i] << 16;
  if (left == 2) group |= p[i + 1] << 8;
  out += alphabet[group >> 18];
  out += alphabet[(group >> 12) & 0x3f];
  if (left == 2) out += alphabet[(group >> 6) & 0x3f];
  if (pad) out.append(3 - left, '=');
  return out;
}

}  // namespace

// Empty text decodes to an empty string, which differs from the nullopt given for malformed text.
std::optional<std::string> decode_standard(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::size_t data_chars = text.size() - padding;
  std::string out;
  out.reserve(data_chars * 3 / 4);
  // Old bits are never cleared; just the lowest `held` ones count. After "TWE=" two zero bits are
  // left and "Ma" is returned, but "TWF=" leaves 01 and is refused.
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    std::uint8_t sextet = kSextets[static_cast<unsigned char>(text[i])];
    // A third "=" from the end, or one inside the text, is not in the table.
    if (sextet == kNotInAlphabet) return std::nullopt;
    bits = (bits << 6) | sextet;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  // The bits the padding leaves over must be zero, or two texts would stand
  // for the same bytes.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

std::string encode_standard(std::string_view bytes) {
  return encode(bytes, kStandard, true);
}

// decode_standard does not read this form back in general: it rejects "-" and "_" and any length
// that is not a multiple of four.
std::string encode_url_unpadded(std::string_view bytes) {
  return encode(bytes, kUrlSafe, false);
}

}  // namespace push::base64
