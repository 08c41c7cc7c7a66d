// SHA-256 of a text, for the fingerprints and key derivations that need one.
#pragma once

#include <string>
#include <string_view>

namespace security {

// The 32-byte digest as raw bytes. SHA-256 is part of every OpenSSL build;
// without it nothing that calls this works, so its absence throws.
std::string sha256(std::string_view bytes);

}  // namespace security
