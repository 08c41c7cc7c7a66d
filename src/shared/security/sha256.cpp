/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in one call or in pieces through a
 * context that the class owns, and turns raw digests into hexadecimal. An OpenSSL call that
 * reports failure ends in the same exception, so no caller receives a partial digest.
 */
#include "shared/security/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace security {
namespace {

[[noreturn]] void unavailable() {
  throw std::runtime_error("SHA-256 is not available");
}

}  // namespace

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    unavailable();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string digest_hex(std::string_view digest, std::size_t digest_bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  const std::size_t count = digest_bytes < digest.size() ? digest_bytes : digest.size();
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Where char is signed, a byte such as 0xab would be negative and index before the table; as
    // unsigned it gives 10 and 11, hence "ab".
    const auto byte = static_cast<unsigned char>(digest[i]);
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes, std::size_t digest_bytes) {
  return digest_hex(sha256(bytes), digest_bytes);
}

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // If the constructor throws here, the already built `context_` still frees its context.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) unavailable();
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) unavailable();
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) unavailable();
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace security
