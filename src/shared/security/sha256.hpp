// SHA-256 of a text, for the fingerprints and key derivations that need one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace security {

// The 32-byte digest as raw bytes. SHA-256 is part of every OpenSSL build;
// without it nothing that calls this works, so its absence throws.
std::string sha256(std::string_view bytes);

// The first `digest_bytes` bytes of that digest (all 32 when more are asked)
// as lowercase hexadecimal digits: the short keys that name a folder or a
// socket, and the full hash that stands for a secret in a file.
std::string sha256_hex(std::string_view bytes, std::size_t digest_bytes = 32);

// The first `digest_bytes` bytes of a raw digest (all when more are asked)
// as lowercase hexadecimal digits.
std::string digest_hex(std::string_view digest, std::size_t digest_bytes = 32);

// The same digest over bytes given in pieces, for inputs too large to hold
// in memory at once (an executable). One thread at a time; `finish` ends it.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);

  // The 32-byte digest of every piece given; nothing may be added after.
  std::string finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace security
