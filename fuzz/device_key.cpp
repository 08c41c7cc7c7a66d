// Whatever a device or the gate offers as a device key: the parser never
// crashes, and a key it accepts is the canonical line of a 51-byte ed25519
// blob that parses again to the same key and fingerprint.
#include "host/gate/device_key.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = gate::parse_device_key(text);
  if (!key) return 0;
  if (!key->line.starts_with("ssh-ed25519 ") || key->line.size() != 12 + 68) std::abort();
  if (!key->fingerprint.starts_with("SHA256:") || key->fingerprint.size() != 7 + 43) std::abort();
  const auto again = gate::parse_device_key(key->line);
  if (!again || again->line != key->line || again->fingerprint != key->fingerprint) std::abort();
  return 0;
}
