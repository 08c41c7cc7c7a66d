// Any bytes as an account-service error body read as an ErrorBody, never a
// crash; every status classifies it into an error with a display text, a
// Denied only ever holds the known reason, and what was read writes back and
// reads again to the same body.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/provisioning/classify.hpp"
#include "host/provisioning/error_body.hpp"
#include "shared/codec/codec.hpp"

namespace {

constexpr std::uint16_t kStatuses[] = {200, 301, 400, 401, 403, 404, 426, 429, 500, 502};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  provisioning::ErrorBody body = provisioning::read_error_body(bytes);

  auto again = codec::from_text<provisioning::ErrorBody>(codec::to_text(body));
  if (!again || !(*again == body)) std::abort();

  for (std::uint16_t status : kStatuses) {
    provisioning::ControlPlaneError error = provisioning::classify_error(status, body);
    if (error.display().empty()) std::abort();
    const auto* denied = error.as<provisioning::ControlPlaneError::Denied>();
    if (denied != nullptr && (status != 403 || denied->reason != provisioning::kHostRevoked)) {
      std::abort();
    }
    (void)provisioning::refused_as_invalid(error);
  }
  return 0;
}
