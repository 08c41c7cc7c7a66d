// Test helper: an Ed25519 key pair, fresh per test or fixed by its private
// bytes (the fuzz target's, so that its seeds can carry signatures that
// verify), that signs texts and gives its public key in the form the updater
// reads (standard base64), so tests never need the release key's private
// half.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater_test {

inline std::string to_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class TestSigner {
 public:
  TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("could not make an Ed25519 key");
  }
  explicit TestSigner(const std::array<unsigned char, 32>& private_key)
      : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(),
                                          private_key.size())) {
    if (!key_) throw std::runtime_error("could not make an Ed25519 key");
  }

  // The public key: 32 bytes in standard base64.
  std::string key_text() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    raw.resize(size);
    return to_base64(raw);
  }

  // The 64-byte signature of `message`, raw.
  std::string sign_raw(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      throw std::runtime_error("could not sign");
    }
    signature.resize(size);
    return signature;
  }

  // The signature of `message` in standard base64, as a manifest carries it.
  std::string sign(std::string_view message) const { return to_base64(sign_raw(message)); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

}  // namespace updater_test
