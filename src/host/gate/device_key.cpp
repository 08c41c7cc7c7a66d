/*
 * Turns a device's key line into a normalised key text and a fingerprint. The line is split into
 * words, the second is decoded, and the decoded bytes are checked for type and then length before
 * being hashed. The first failed check decides the error.
 */
#include "host/gate/device_key.hpp"

#include <string>

#include "shared/base64/base64.hpp"
#include "shared/security/sha256.hpp"

namespace gate {
namespace {

constexpr std::string_view key_type = "ssh-ed25519";
// 4 bytes of length and the type's 11 bytes, 4 bytes of length and the
// 32 bytes of the key.
constexpr std::size_t blob_size = 4 + 11 + 4 + 32;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first two words of the line.
std::size_t next_word(std::string_view text, std::size_t from, std::string_view& word) {
  while (from < text.size() && is_space(text[from])) ++from;
  std::size_t end = from;
  while (end < text.size() && !is_space(text[end])) ++end;
  // With only white space left, both ends equal the text's size and the word comes out empty,
  // which the caller treats as missing.
  word = text.substr(from, end - from);
  return end;
}

}  // namespace

base::Result<store::PublicKey> parse_device_key(std::string_view text) {
  std::string_view type;
  std::string_view encoded;
  // The inner call runs first and fills the type. For "ssh-ed25519 AAAA note" it returns 11, the
  // outer call then reads "AAAA", and "note" is never looked at.
  next_word(text, next_word(text, 0, type), encoded);
  if (type.empty() || encoded.empty()) return base::fail("the device key is malformed");
  if (type != key_type) return base::fail("the device key is not an ed25519 key");
  auto blob = base64::decode(encoded, base64::Padding::required);
  if (!blob) return base::fail("the device key is not valid base64");
  // The explicit length is needed because the text starts with zero bytes: 4 bytes of big-endian
  // length (11) plus 11 of name make 15.
  const std::string_view prefix("\0\0\0\x0bssh-ed25519", 15);
  if (blob->size() <= 3 || !std::string_view(*blob).starts_with(prefix)) {
    return base::fail("the device key's type does not match its contents");
  }
  if (blob->size() != blob_size) return base::fail("the device key has the wrong length");
  // The hash covers the decoded blob, not its base64 text.
  std::string fingerprint = base64::encode(security::sha256(*blob));
  while (!fingerprint.empty() && fingerprint.back() == '=') fingerprint.pop_back();
  return store::PublicKey{std::string(key_type) + " " + std::string(encoded),
                          "SHA256:" + fingerprint};
}

}  // namespace gate
