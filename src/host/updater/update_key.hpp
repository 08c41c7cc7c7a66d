// The one public key whose signature makes an update manifest acceptable:
// 32 raw Ed25519 bytes in standard base64. There is no second key and no
// rotation; the matching private key signs releases and never ships.
#pragma once

#include <string_view>

namespace updater {

inline constexpr std::string_view kUpdateKey = "nC0UOFt1b9DmdQhPFpzuiFN/aZoFMThcqERigf+UDf4=";

}  // namespace updater
