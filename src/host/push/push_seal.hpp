// Sealing a push for one device: only the holder of the device's private key
// can read it, and the relay in between sees ciphertext.
//
// The scheme, which the device's decoder follows byte for byte:
//   - a fresh P-256 key pair per push; ECDH of its private half with the
//     device's public key gives a 32-byte shared secret;
//   - HKDF-SHA256 (RFC 5869): salt the 65-byte uncompressed ephemeral public
//     key, input the shared secret, info "quorvane-push-v1 key", 32 bytes out;
//   - AES-256-GCM with that key, a random 12-byte nonce and the associated
//     data "quorvane-push-v1", over the compact JSON of PushPayload::data;
//   - blob: ephemeral public key (65) | nonce (12) | ciphertext | tag (16),
//     sent in standard base64 as the envelope's "sealed";
//   - "k": the first 8 bytes of SHA-256 over the device's decoded key, in
//     URL-safe base64 without padding, so the device knows which of its keys
//     to use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/push/push_request.hpp"
#include "host/push/relay.hpp"
#include "shared/base/result.hpp"

namespace push::seal {

// The plaintext's budget: push services cap what one message may carry, and
// the envelope adds 93 bytes of key, nonce and tag before base64.
inline constexpr std::size_t kMaxPlainBytes = 2800;

inline constexpr std::size_t kPointBytes = 65;  // 0x04, X, Y
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::string_view kKeyInfo = "quorvane-push-v1 key";
inline constexpr std::string_view kAssociatedData = "quorvane-push-v1";

using Key = std::array<std::uint8_t, 32>;

// The JSON that gets sealed: PushPayload::data in compact form. While it is
// longer than kMaxPlainBytes and the body is not empty, the body is cut by
// the excess, back to the start of a character, and the JSON made again; an
// emptied body is left out. Without a body to shorten, it stays as it is.
std::string plaintext(const push::PushPayload& payload);

// Seals the payload for the device whose key is `seal_key` (standard base64
// of its uncompressed P-256 point, white space around it ignored). Errors:
//   "the device's push key is not base64"
//   "could not generate a push key", "could not compute a push key"
//   "the device's push key is not a P-256 point"
//   "could not derive the push key", "could not draw a nonce"
//   "bad push key length", "could not seal the push"
base::Result<push::SealedEnvelope> seal(std::string_view seal_key,
                                        const push::PushPayload& payload);

// HKDF-SHA256 with the salt and info above; "could not derive the push key".
base::Result<Key> derive_key(std::span<const std::uint8_t> shared_secret,
                             std::span<const std::uint8_t> ephemeral_public_key);

}  // namespace push::seal
