// Form checks of a push registration.
#include "host/push/registration.hpp"

#include <cstdint>

#include "host/push/push_seal.hpp"
#include "shared/base64/base64.hpp"
#include "shared/models/text.hpp"

namespace push {

namespace {

// Tests the text of a grant and of a sealing key by form alone, keeping no state; a key that
// passes is handed back re-encoded from its decoded bytes.
constexpr std::string_view kGrantPrefix = "qvg_";
// Both bounds include the four-byte prefix, so 32 to 252 characters follow it.
constexpr std::size_t kShortestGrant = 36;
constexpr std::size_t kLongestGrant = 256;

// Explicit ranges keep the test independent of the locale.
bool grant_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool valid_grant(std::string_view grant) {
  if (grant.size() < kShortestGrant || grant.size() > kLongestGrant) return false;
  if (!grant.starts_with(kGrantPrefix)) return false;
  for (char c : grant.substr(kGrantPrefix.size())) {
    if (!grant_char(c)) return false;
  }
  return true;
}

std::optional<std::string> canonical_seal_key(std::string_view text) {
  base::Result<std::string> point =
      base64::decode(models::text::trim_white_space(text), base64::Padding::required);
  // The size is settled before the first byte is read, so an empty result is never indexed.
  if (!point.ok() || point->size() != push::seal::kPointBytes ||
      static_cast<std::uint8_t>((*point)[0]) != 0x04) {
    return std::nullopt;
  }
  // 65 bytes always give 88 characters, padding included.
  return base64::encode(*point);
}

}  // namespace push
