// The account certificate authority the host trusts: a device presenting a
// certificate from it is admitted without pairing by QR.
#pragma once

#include <string>

#include "shared/codec/record.hpp"

namespace store {

// A public key line with its OpenSSH fingerprint: a device's key, or the
// account authority's.
struct PublicKey {
  std::string line;         // "ssh-ed25519 <base64>"
  std::string fingerprint;  // "SHA256:<base64 of the digest, no padding>"
};

struct StoredAccountCa {
  std::string public_key;    // the authority's key line
  std::string fingerprint;   // names the authority: equal fingerprints, same authority
  std::string installed_at;  // UTC, RFC 3339
  std::string installed_by;  // id of the installing device

  bool operator==(const StoredAccountCa&) const = default;
};

}  // namespace store

template <>
struct codec::Describe<store::StoredAccountCa> {
  using R = store::StoredAccountCa;
  static constexpr std::string_view name = "StoredAccountCa";
  static constexpr auto fields = codec::Fields{
      codec::field("publicKey", &R::public_key),
      codec::field("fingerprint", &R::fingerprint),
      codec::field("installedAt", &R::installed_at),
      codec::field("installedBy", &R::installed_by),
  };
};
