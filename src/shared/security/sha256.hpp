// SHA-256 of a text, for the fingerprints and key derivations that need one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace security {

// The 32-byte digest as raw bytes. SHA-256 is part of every OpenSSL build;
// without it nothing that calls this works, so its absence throws.
std::string sha256(std::string_view bytes);

// The first `digest_bytes` bytes of that digest (all 32 when more are asked)
// as lowercase hexadecimal digits: the short keys that name a folder or a
// socket, and the full hash that stands for a secret in a file.
std::string sha256_hex(std::string_view bytes, std::size_t digest_bytes = 32);

}  // namespace security
