// The checks a device's push registration ("push.token") passes before the
// store keeps anything: the grant's form and the sealing key's form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace push {

// A push grant as the account service issues them: 36 to 256 bytes, "qvg_"
// first, then only ASCII letters, digits, "-" and "_".
bool valid_grant(std::string_view grant);

// The sealing key to store for what the device sent: the text without white
// space around it must be standard base64 of 65 bytes beginning with 0x04 (an
// uncompressed P-256 point); the result is that key in canonical standard
// base64. None for anything else, which the registration ignores. Whether the
// point lies on the curve is found out when a push is sealed.
std::optional<std::string> canonical_seal_key(std::string_view text);

}  // namespace push
