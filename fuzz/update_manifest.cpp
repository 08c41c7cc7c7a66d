// Any bytes as an update manifest give a manifest or an error text, never a
// crash. A manifest that reads is checked: the answer is acceptance or one
// of the fixed sentences, only the base64 failures carry a cause, and a
// manifest that passed every check before the signature itself is accepted
// once the harness signs it. The strict base64 decoder and the version form
// get the raw bytes too: whatever decodes encodes back to the same text.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/updater/base64.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/version.hpp"
#include "shared/codec/codec.hpp"

namespace {

// A fixed key, so that seeds can carry signatures that verify: the private
// half is the bytes 1 to 32.
EVP_PKEY* harness_key() {
  static EVP_PKEY* key = [] {
    std::array<unsigned char, 32> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i + 1);
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
  }();
  return key;
}

std::string to_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const std::string& harness_key_text() {
  static const std::string text = [] {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(harness_key(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return to_base64(raw);
  }();
  return text;
}

std::string sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, harness_key()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    std::abort();
  }
  return to_base64(signature);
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

  auto error = updater::manifest::verify(manifest, harness_key_text());
  if (error) check_error(*error);
  if (!error && !updater::read_version(manifest.version)) std::abort();
  if (error && error->message != "the update signature does not verify") return;
  // Every rule but the signature holds: signed by the key, it is accepted,
  // and the url and notes are free to change.
  updater::Manifest signed_copy = manifest;
  signed_copy.signature = sign(text);
  signed_copy.url += "/other";
  signed_copy.notes = "changed";
  if (updater::manifest::verify(signed_copy, harness_key_text())) std::abort();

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
  if (auto decoded = updater::base64::decode(bytes); decoded && to_base64(*decoded) != bytes) {
    std::abort();
  }
  if (auto version = updater::read_version(bytes)) {
    updater::Release release{bytes, 1};
    if (updater::manifest::is_newer(release, release)) std::abort();
    if (!updater::manifest::is_newer(release, {bytes, 0})) std::abort();
  }
  return 0;
}
