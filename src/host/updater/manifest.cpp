// Reading, the signed text and the checks of the update manifest.
#include "host/updater/manifest.hpp"

#include <algorithm>

#include "host/updater/ed25519.hpp"
#include "host/updater/version.hpp"
#include "shared/base64/base64.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/text.hpp"

namespace updater {

// Takes an update manifest from response body to decision: the body is read into a Manifest,
// verify checks it against a public key, and is_newer ranks its Release against the running one.
// Verification rebuilds the signed bytes with signed_text, so the signer must produce that text
// byte for byte. Nothing here keeps state, and reading alone does not make a manifest acceptable.
// Failures travel as a CheckError, whose describe joins message and cause.
std::string CheckError::describe() const {
  return cause.empty() ? message : message + ": " + cause;
}

namespace manifest {

namespace {

// Upper-case digits are refused too, so a digest has one accepted spelling. 64 digits stand for
// the 32 bytes of a SHA-256.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

CheckError failure(std::string message, std::string cause = {}) {
  return CheckError{std::move(message), std::move(cause)};
}

}  // namespace

base::Result<Manifest> read(std::string_view body) {
  return codec::from_text<Manifest>(body);
}

// The first line differs between the two forms, so removing the build from a signed manifest, or
// adding one, changes the text and the signature no longer matches. Version 1.2.0 with build 7
// gives "quorvane-update-v2", "1.2.0", "7" and the digest, each ended by a newline.
std::string signed_text(const Manifest& manifest) {
  std::string text = manifest.build ? "quorvane-update-v2\n" : "quorvane-update-v1\n";
  text += manifest.version;
  text += '\n';
  if (manifest.build) {
    text += std::to_string(*manifest.build);
    text += '\n';
  }
  text += manifest.sha256;
  text += '\n';
  return text;
}

base::Result<void, CheckError> verify(const Manifest& manifest, std::string_view key_text) {
  auto key = base64::decode(models::text::trim_white_space(key_text), base64::Padding::required);
  if (!key) return failure("the update key is not base64", key.error());
  auto signature =
      base64::decode(models::text::trim_white_space(manifest.signature), base64::Padding::required);
  if (!signature) return failure("the update signature is not base64", signature.error());
  // Both lengths are settled before the raw bytes reach ed25519::verify.
  if (key->size() != ed25519::kPublicKeySize || signature->size() != ed25519::kSignatureSize) {
    return failure("the update key or signature has the wrong length");
  }
  if (!is_lower_hex_digest(manifest.sha256)) return failure("the update digest is malformed");
  if (!manifest.url.starts_with("https://")) {
    return failure("the update archive is not served over https");
  }
  if (!read_version(manifest.version)) return failure("the update version is malformed");
  if (!ed25519::verify(*key, signed_text(manifest), *signature)) {
    return failure("the update signature does not verify");
  }
  return {};
}

// The result views the manifest's own version text, so it must not be used after that manifest is
// moved from or destroyed.
Release offered(const Manifest& manifest) {
  return Release{manifest.version, manifest.build.value_or(0)};
}

bool is_newer(Release candidate, Release current) {
  auto offered = read_version(candidate.version);
  auto running = read_version(current.version);
  if (!offered || !running) return false;
  // Builds count only between equal versions: 1.3.0 build 0 beats 1.2.0 build 9, and 1.2.0 build 9
  // beats 1.2.0 build 8. Identical releases are not newer.
  if (*offered != *running) return *offered > *running;
  return candidate.build > current.build;
}

}  // namespace manifest

}  // namespace updater
