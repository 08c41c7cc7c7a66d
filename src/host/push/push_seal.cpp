// Sealing with OpenSSL 3's EVP interfaces: key generation, ECDH, HKDF and
// AES-256-GCM. Secrets are wiped before their memory is given back, and every
// failure clears OpenSSL's error queue so that it cannot surface later as
// someone else's error.
#include "host/push/push_seal.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "shared/base64/base64.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/text.hpp"
#include "shared/security/sha256.hpp"

namespace push::seal {

namespace {

// Turns a payload into an encrypted envelope in one pass through seal, with no state kept between
// calls. plaintext makes the trimmed JSON, device_key checks the device's point, agree combines it
// with a fresh private key, and derive_key turns the shared secret into the cipher key. One buffer
// then collects public key, nonce, ciphertext and tag. device_key and agree signal failure by null
// or false and may leave entries in OpenSSL's error queue, so seal must turn that into an error
// through failure, which empties it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
// Every early return in this code relies on these owners to free what was created so far.
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Bytes that must not outlive their use in freed memory.
template <std::size_t N>
struct Secret {
  // Copying is deleted below because each copy would be one more place to wipe.
  std::array<std::uint8_t, N> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Unlike a plain memset, OPENSSL_cleanse is not optimised away as a write to memory about to
  // die.
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

base::Error failure(std::string_view text) {
  ERR_clear_error();
  return base::fail(std::string(text));
}

constexpr char kGroup[] = "P-256";
constexpr std::uint8_t kUncompressed = 0x04;
constexpr std::size_t kKeyIdBytes = 8;

// The view owns nothing, so the bytes must outlive it; seal appends it to the blob at once.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The device's key as an OpenSSL public key: exactly an uncompressed point
// that lies on the curve. Devices register only that form, so the compressed
// and hybrid forms OpenSSL would also take are refused here.
Owned<EVP_PKEY> device_key(std::string_view point) {
  // The length is compared first, so point[0] is never read from an empty string.
  if (point.size() != kPointBytes || static_cast<std::uint8_t>(point[0]) != kUncompressed) {
    return nullptr;
  }
  // The parameter constructor takes a non-const char*, hence a local array; the length 0 tells it
  // to measure the string itself.
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()),
                                        point.size()),
      OSSL_PARAM_construct_end(),
  };
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  // Ownership is taken only after the import succeeded; until then raw is still null.
  Owned<EVP_PKEY> key(raw);
  // Importing already refuses points off the curve; the check says so
  // outright and refuses the point at infinity too.
  Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

// ECDH: the x coordinate of the shared point, 32 bytes.
bool agree(EVP_PKEY* own, EVP_PKEY* peer, Secret<32>& shared) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  // In: the room in the buffer. Out: the bytes written, which must again be 32 or the secret would
  // be incomplete.
  std::size_t length = shared.bytes.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
         EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 1) == 1 &&
         EVP_PKEY_derive(ctx.get(), shared.bytes.data(), &length) == 1 &&
         length == shared.bytes.size();
}

}  // namespace

std::string plaintext(const push::PushPayload& payload) {
  push::PushPayload trimmed = payload;
  std::string json = codec::to_text(trimmed.data());
  // With JSON of 2850 bytes and a body of 200, the excess is 50 and the body is cut to 150 bytes,
  // or slightly fewer if byte 150 lies inside a character. Body bytes that JSON escapes take more
  // room there than here, so a cut can free more than the excess. Each round shortens the body or
  // drops it, so the loop ends.
  while (json.size() > kMaxPlainBytes && trimmed.body && !trimmed.body->empty()) {
    std::string& body = *trimmed.body;
    std::size_t excess = json.size() - kMaxPlainBytes;
    std::size_t keep = body.size() > excess ? body.size() - excess : 0;
    // Back to the first byte of a character, so the cut never splits one.
    while (keep > 0 && (static_cast<std::uint8_t>(body[keep]) & 0xC0) == 0x80) --keep;
    body.resize(keep);
    if (body.empty()) trimmed.body.reset();
    json = codec::to_text(trimmed.data());
  }
  return json;
}

base::Result<Key> derive_key(std::span<const std::uint8_t> shared_secret,
                             std::span<const std::uint8_t> ephemeral_public_key) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // The context is only made from a fetched KDF, so the one check below covers both steps.
  Owned<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return failure("could not derive the push key");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                        const_cast<std::uint8_t*>(shared_secret.data()),
                                        shared_secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<std::uint8_t*>(ephemeral_public_key.data()),
                                        ephemeral_public_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo.data()),
                                        kKeyInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  Key key{};
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
    // A failed derivation may have written part of the key.
    OPENSSL_cleanse(key.data(), key.size());
    return failure("could not derive the push key");
  }
  return key;
}

base::Result<push::SealedEnvelope> seal(std::string_view seal_key,
                                        const push::PushPayload& payload) {
  const std::string json = plaintext(payload);

  base::Result<std::string> point =
      base64::decode(models::text::trim_white_space(seal_key), base64::Padding::required);
  if (!point.ok()) return failure("the device's push key is not base64");
  push::SealedEnvelope envelope;
  // The id is taken over the decoded bytes, so white space around the stored text does not change
  // it. The point itself is checked only further down.
  envelope.k = base64::encode_url(security::sha256(*point).substr(0, kKeyIdBytes));

  Owned<EVP_PKEY> ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup));
  if (!ephemeral) return failure("could not generate a push key");
  std::array<std::uint8_t, kPointBytes> ephemeral_point{};
  std::size_t point_length = 0;
  // This exact 65-byte form is used twice, as the HKDF salt and as the start of the blob; the
  // device must see the same bytes to derive the same key.
  if (EVP_PKEY_get_octet_string_param(ephemeral.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      ephemeral_point.data(), ephemeral_point.size(),
                                      &point_length) != 1 ||
      point_length != kPointBytes || ephemeral_point[0] != kUncompressed) {
    return failure("could not compute a push key");
  }

  Owned<EVP_PKEY> device = device_key(*point);
  Secret<32> shared;
  // The test for null comes first because agree needs a real peer key.
  if (!device || !agree(ephemeral.get(), device.get(), shared)) {
    return failure("the device's push key is not a P-256 point");
  }
  auto derived = derive_key(shared.bytes, ephemeral_point);
  if (!derived) return std::move(derived).take_error();
  Secret<32> key;
  key.bytes = *derived;
  // The result's plain array does not wipe itself as Secret does, so it is cleared by hand once
  // key holds the bytes.
  OPENSSL_cleanse(derived->data(), derived->size());

  std::array<std::uint8_t, kNonceBytes> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return failure("could not draw a nonce");
  }

  Owned<EVP_CIPHER_CTX> cipher(EVP_CIPHER_CTX_new());
  // The order matters: the first init selects the cipher, then the nonce length is set, and only
  // then are key and nonce loaded, since the nonce is read at the length in force.
  if (!cipher ||
      EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_get_key_length(cipher.get()) != static_cast<int>(key.bytes.size()) ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(cipher.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1) {
    return failure("bad push key length");
  }

  // OpenSSL counts in int; no payload comes near, but a length that does not
  // fit must not wrap.
  if (json.size() > static_cast<std::size_t>(INT_MAX) - kTagBytes) {
    return failure("could not seal the push");
  }
  std::string blob;
  blob.reserve(kPointBytes + kNonceBytes + json.size() + kTagBytes);
  blob.append(as_chars(ephemeral_point));
  blob.append(as_chars(nonce));
  // The ciphertext starts after key and nonce, at 65 + 12 = 77. For 100 bytes of JSON it fills 77
  // to 176, the tag 177 to 192, and the blob is 193 bytes long.
  const std::size_t body_at = blob.size();
  blob.resize(body_at + json.size() + kTagBytes);
  // Taken after the last resize, which could have moved the buffer.
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  int written = 0;
  int finished = 0;
  int aad_written = 0;
  // A null output marks the input as associated data, which must go in before the plaintext. GCM
  // ciphertext is as long as its plaintext, so the sum of both counts must equal the JSON's size.
  // The tag can be fetched only after the final call.
  if (EVP_EncryptUpdate(cipher.get(), nullptr, &aad_written,
                        reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_EncryptUpdate(cipher.get(), out + body_at, &written,
                        reinterpret_cast<const unsigned char*>(json.data()),
                        static_cast<int>(json.size())) != 1 ||
      EVP_EncryptFinal_ex(cipher.get(), out + body_at + written, &finished) != 1 ||
      static_cast<std::size_t>(written + finished) != json.size() ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out + body_at + json.size()) != 1) {
    return failure("could not seal the push");
  }

  // At the full plaintext budget of 2800 bytes the blob is 2893 bytes, which become 3860
  // characters here.
  envelope.sealed = base64::encode(blob);
  return envelope;
}

}  // namespace push::seal
