// URL-safe base64 without padding (see base64url.hpp).
#include "host/pairing_link/base64url.hpp"

#include <cstdint>

namespace pairing_link {

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int held = 0;  // bits in `bits` not yet written
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(kBase64UrlAlphabet[(bits >> held) & 0x3f]);
    }
  }
  if (held > 0) out.push_back(kBase64UrlAlphabet[(bits << (6 - held)) & 0x3f]);
  return out;
}

}  // namespace pairing_link
