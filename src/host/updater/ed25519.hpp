// Ed25519 signature verification through OpenSSL, kept behind one function
// so that the rest of the updater never handles OpenSSL objects.
#pragma once

#include <cstddef>
#include <string_view>

namespace updater::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message`
// by `public_key` (32 raw bytes). Wrong sizes, a key OpenSSL refuses and
// any other failure answer false.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace updater::ed25519
