// The update manifest: the small signed JSON document that offers a new
// build (its version, optional build number, archive address and digest).
// Reading it, the text its signature covers, the checks that make it
// acceptable and the rule that decides whether it offers something newer.
// Pure functions with no I/O: the fetch and the install call them, and both
// run the checks, so a manifest is checked again before anything is
// downloaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"

namespace updater {

struct Manifest {
  std::string version;                 // in the version form (version.hpp)
  std::string url;                     // the archive; must be https
  std::string sha256;                  // the archive's digest, 64 lower-case hex digits
  std::optional<std::uint64_t> build;  // the build stamp yyyymmddhhmmss of that build
  std::string signature;               // Ed25519, 64 bytes in standard base64
  std::optional<std::string> notes;    // what changed, shown to the user

  bool operator==(const Manifest&) const = default;
};

// A failed check: the sentence for the user and, where a decoder refused
// the text, the decoder's own message as its cause (empty when none). Only
// the message is shown to the user; the cause goes to the log line.
struct CheckError {
  std::string message;
  std::string cause;

  // The message, then ": " and the cause when there is one.
  std::string describe() const;

  bool operator==(const CheckError&) const = default;
};

// A version text with a build number, as the "is newer" rule compares them.
// A manifest without a build number offers build 0. The version is a view:
// the text it names must outlive the Release.
struct Release {
  std::string_view version;
  std::uint64_t build = 0;
};

namespace manifest {

// Reads a response body as a manifest: exactly one JSON object, white space
// around it allowed; unknown keys are ignored, and a repeated key, a missing
// required key or a value of the wrong type is an error (the codec's text,
// such as "missing field `sha256`").
base::Result<Manifest> read(std::string_view body);

// The text the signature covers, from the manifest's texts as received:
// "quorvane-update-v1\n<version>\n<sha256>\n" without a build number,
// "quorvane-update-v2\n<version>\n<build>\n<sha256>\n" with one. The url and
// the notes are not covered.
std::string signed_text(const Manifest& manifest);

// The checks, in order; the first failure decides the error:
//   the key text (trimmed) is strict base64      "the update key is not base64"
//   the signature (trimmed) is strict base64     "the update signature is not base64"
//   the key is 32 bytes, the signature 64        "the update key or signature has the wrong length"
//   sha256 is 64 of 0-9 and a-f                  "the update digest is malformed"
//   url begins with "https://"                   "the update archive is not served over https"
//   version is in the version form               "the update version is malformed"
//   the signature verifies over signed_text      "the update signature does not verify"
// The two base64 failures carry the decoder's message as cause. Production
// passes kUpdateKey (update_key.hpp); tests pass keys of their own.
base::Result<void, CheckError> verify(const Manifest& manifest, std::string_view key_text);

// The manifest's version with its build number, 0 when it has none.
Release offered(const Manifest& manifest);

// Whether `candidate` is newer than `current`: major, minor, then patch
// decide as numbers; when all three are equal, a greater build number. A
// version text either side that does not read is never newer.
bool is_newer(Release candidate, Release current);

}  // namespace manifest

}  // namespace updater

template <>
struct codec::Describe<updater::Manifest> {
  using R = updater::Manifest;
  static constexpr std::string_view name = "Manifest";
  // The manifest is a JSON object; an array of its values is not one.
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("version", &R::version),     codec::field("url", &R::url),
      codec::field("sha256", &R::sha256),       codec::field("build", &R::build),
      codec::field("signature", &R::signature), codec::field("notes", &R::notes),
  };
};
