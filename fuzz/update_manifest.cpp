// Any bytes as an update manifest give a manifest or an error text, never a
// crash. A manifest that reads is checked: the answer is acceptance or one
// of the fixed sentences, only the base64 failures carry a cause, and a
// manifest that passed every check before the signature itself is accepted
// once the harness signs it. The strict base64 decoder and the version form
// get the raw bytes too: whatever decodes encodes back to the same text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/updater/manifest.hpp"
#include "host/updater/version.hpp"
#include "shared/base64/base64.hpp"
#include "shared/codec/codec.hpp"
// The tests' signer, shared so that there is one way to make a signature.
#include "../tests/host/updater/test_signer.hpp"

namespace {

using updater_test::to_base64;

// A fixed key, so that seeds can carry signatures that verify: the private
// half is the bytes 1 to 32.
const updater_test::TestSigner& harness_signer() {
  static const updater_test::TestSigner signer([] {
    std::array<unsigned char, 32> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i + 1);
    return secret;
  }());
  return signer;
}

const std::string& harness_key_text() {
  static const std::string text = harness_signer().key_text();
  return text;
}

constexpr std::array<std::string_view, 7> kSentences = {
    "the update key is not base64",
    "the update signature is not base64",
    "the update key or signature has the wrong length",
    "the update digest is malformed",
    "the update archive is not served over https",
    "the update version is malformed",
    "the update signature does not verify",
};

void check_error(const updater::CheckError& error) {
  auto at = std::find(kSentences.begin(), kSentences.end(), error.message);
  if (at == kSentences.end()) std::abort();
  bool base64_failure = at - kSentences.begin() < 2;
  if (error.cause.empty() == base64_failure) std::abort();
}

void check_manifest(const updater::Manifest& manifest) {
  // What was read writes a text that reads back to the same manifest.
  auto again = updater::manifest::read(codec::to_text(manifest));
  if (!again || !(*again == manifest)) std::abort();

  const std::string text = updater::manifest::signed_text(manifest);
  if (!text.starts_with(manifest.build ? "quorvane-update-v2\n" : "quorvane-update-v1\n") ||
      !text.ends_with(manifest.sha256 + "\n")) {
    std::abort();
  }

  auto verified = updater::manifest::verify(manifest, harness_key_text());
  if (!verified) check_error(verified.error());
  if (verified && !updater::read_version(manifest.version)) std::abort();
  if (!verified && verified.error().message != "the update signature does not verify") return;
  // Every rule but the signature holds: signed by the key, it is accepted,
  // and the url and notes are free to change.
  updater::Manifest signed_copy = manifest;
  signed_copy.signature = harness_signer().sign(text);
  signed_copy.url += "/other";
  signed_copy.notes = "changed";
  if (!updater::manifest::verify(signed_copy, harness_key_text())) std::abort();

  auto offer = updater::manifest::offered(manifest);
  if (updater::manifest::is_newer(offer, offer)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto manifest = updater::manifest::read(bytes)) {
    check_manifest(*manifest);
  } else if (manifest.error().empty()) {
    std::abort();
  }
  if (auto decoded = base64::decode(bytes, base64::Padding::required);
      decoded && to_base64(*decoded) != bytes) {
    std::abort();
  }
  if (auto version = updater::read_version(bytes)) {
    updater::Release release{bytes, 1};
    if (updater::manifest::is_newer(release, release)) std::abort();
    if (!updater::manifest::is_newer(release, {bytes, 0})) std::abort();
  }
  return 0;
}
