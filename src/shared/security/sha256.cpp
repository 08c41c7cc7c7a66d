#include "shared/security/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace security {

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256_hex(std::string_view bytes, std::size_t digest_bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  const std::string digest = sha256(bytes);
  const std::size_t count = digest_bytes < digest.size() ? digest_bytes : digest.size();
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(digest[i]);
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  return hex;
}

}  // namespace security
