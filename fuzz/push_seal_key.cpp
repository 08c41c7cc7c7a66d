// Any bytes as a device's push sealing key give a sealed envelope or one of
// the key's two sentences, never a crash. What the registration keeps is an
// uncompressed point in canonical text, and whatever the strict decoder takes
// encodes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/push/push_seal.hpp"
#include "host/push/registration.hpp"
#include "shared/base64/base64.hpp"

namespace {

const push::PushPayload& payload() {
  static const push::PushPayload p = [] {
    push::PushPayload made = push::PushPayload::clear("session-1", "host-1");
    made.body = "fuzzed key";
    return made;
  }();
  return p;
}

bool is_key_sentence(const std::string& error) {
  return error == "the device's push key is not base64" ||
         error == "the device's push key is not a P-256 point";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto sealed = push::seal::seal(bytes, payload());
  if (sealed) {
    if (sealed->v != "1" || sealed->k.size() != 11 || sealed->sealed.empty()) std::abort();
  } else if (!is_key_sentence(sealed.error())) {
    std::abort();
  }

  if (auto kept = push::canonical_seal_key(bytes)) {
    auto point = base64::decode(*kept, base64::Padding::required);
    if (!point || point->size() != 65 || (*point)[0] != '\x04') std::abort();
    // A kept key seals exactly when the text did.
    if (static_cast<bool>(push::seal::seal(*kept, payload())) != static_cast<bool>(sealed)) {
      std::abort();
    }
  } else if (sealed) {
    std::abort();
  }

  if (auto decoded = base64::decode(bytes, base64::Padding::required)) {
    if (base64::encode(*decoded) != bytes) std::abort();
  }
  return 0;
}
