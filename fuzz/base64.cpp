// Any bytes as base64, with padding and without, give bytes or an error
// sentence, never a crash. Whatever decodes is the one canonical text for its
// bytes: it encodes back to the same text, and the padded and unpadded forms
// of the same bytes agree.
#include "shared/base64/base64.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kErrorStarts[] = {
    "invalid length ",
    "invalid character ",
    "invalid padding at offset ",
    "non-zero trailing bits at offset ",
};

void check_error(const std::string& error) {
  for (std::string_view start : kErrorStarts) {
    if (error.starts_with(start)) return;
  }
  std::abort();
}

std::string without_padding(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto padded = base64::decode(bytes, base64::Padding::required);
  if (padded) {
    if (base64::encode(*padded) != bytes) std::abort();
    auto unpadded = base64::decode(without_padding(std::string(bytes)), base64::Padding::none);
    if (!unpadded || *unpadded != *padded) std::abort();
  } else {
    check_error(padded.error());
  }

  auto unpadded = base64::decode(bytes, base64::Padding::none);
  if (unpadded) {
    const std::string standard = base64::encode(*unpadded);
    if (without_padding(standard) != bytes) std::abort();
    if (base64::encode_url(*unpadded).size() != bytes.size()) std::abort();
    auto again = base64::decode(standard, base64::Padding::required);
    if (!again || *again != *unpadded) std::abort();
  } else {
    check_error(unpadded.error());
  }
  return 0;
}
