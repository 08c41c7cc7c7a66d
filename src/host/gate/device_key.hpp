// A device's public key as it arrives from outside (the gate's identity, an
// account key a device installs): an OpenSSH "ssh-ed25519" line, checked
// down to the bytes of its blob and named by the fingerprint the gate
// computes for the same key. Pure.
#pragma once

#include <string_view>

#include "shared/base/result.hpp"
#include "shared/store/account_ca.hpp"

namespace gate {

// The key text "ssh-ed25519 <base64>" (any comment dropped) and its
// fingerprint "SHA256:" followed by the standard base64 of the blob's
// SHA-256 without padding. The error names what was wrong:
//   fewer than two words                         "the device key is malformed"
//   first word other than "ssh-ed25519"          "the device key is not an ed25519 key"
//   second word not canonical padded base64      "the device key is not valid base64"
//   blob not naming "ssh-ed25519" first          "the device key's type does not match its
//   contents" blob other than 51 bytes                     "the device key has the wrong length"
base::Result<store::PublicKey> parse_device_key(std::string_view text);

}  // namespace gate
