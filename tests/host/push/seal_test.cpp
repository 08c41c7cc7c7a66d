// Sealing, checked by a test that plays the device: it makes its own P-256
// key pair, has a push sealed for it, and opens the envelope with OpenSSL
// calls of its own (ECDH, HKDF from HMAC by hand, AES-256-GCM), so that a
// mistake in the sealing code is not repeated in the check.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/push/push_seal.hpp"
#include "shared/codec/codec.hpp"

namespace push::seal {
namespace {

using push::PushPayload;
using push::SealedEnvelope;

// Seals notices for a key pair made in the test and opens the envelopes with separate OpenSSL
// code. Device::open decodes the blob, agrees on a secret with the ephemeral key at its front,
// derives the AES key from that and decrypts. The same path serves as the negative check, since a
// changed blob, a wrong label or another device's key must give no text. Further tests cover
// refused device keys, a fixed key derivation and the cutting of the body to the plaintext budget.
// The deleter has one overload for each OpenSSL handle type held in a unique_ptr.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

std::string to_base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. For 65 bytes that is 4 *
  // 22 + 1 = 89, and the resize below brings it to 88.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Base64 with padding comes in groups of four characters; the output size below relies on that.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes: 88 characters with one "=" give 66, and only
  // 65 are data. The surplus is cut off here.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// RFC 5869 for 32 bytes of output: one block of expansion.
std::string hkdf_32(std::string_view salt, std::string_view ikm, std::string_view info) {
  // The extract step: the salt is the HMAC key and the input secret is the message. Swapping them
  // would give another key.
  std::string prk = hmac_sha256(salt, ikm);
  // The byte 0x01 is the number of the block. The first block has no earlier block to put in front
  // of the info, and its 32 bytes are already the whole output.
  return hmac_sha256(prk, std::string(info) + '\x01');
}

// A phone's push key pair.
class Device {
 public:
  // Makes a new key pair for each object, so a second Device cannot open what was sealed for the
  // first. The public key is read in uncompressed form: 0x04, then 32 bytes each of X and Y.
  Device() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
    unsigned char point[65];
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                    sizeof point, &length);
    point_.assign(reinterpret_cast<char*>(point), length);
  }

  const std::string& point() const { return point_; }
  std::string seal_key() const { return to_base64(point_); }

  // Opens an envelope the way the device does; none when anything fails.
  std::optional<std::string> open(const SealedEnvelope& envelope,
                                  std::string_view aad = "quorvane-push-v1") const {
    std::optional<std::string> blob = from_base64(envelope.sealed);
    // The fixed parts take 93 bytes. For a shorter blob the ciphertext length below would wrap
    // round or a start position would lie past the end. Exactly 93 bytes means an empty
    // ciphertext.
    if (!blob || blob->size() < 65 + 12 + 16) return std::nullopt;
    // The blob is the ephemeral point (bytes 0 to 64), the nonce (65 to 76), the ciphertext from
    // 77 on, and the tag in the last 16 bytes.
    std::string ephemeral = blob->substr(0, 65);
    std::string nonce = blob->substr(65, 12);
    std::string ciphertext = blob->substr(77, blob->size() - 77 - 16);
    std::string tag = blob->substr(blob->size() - 16);

    std::optional<std::string> shared = agree(ephemeral);
    if (!shared) return std::nullopt;
    // The ephemeral public key is the HKDF salt, which ties the AES key to this very envelope. The
    // info text differs from the associated data by its ending.
    std::string key = hkdf_32(ephemeral, *shared, "quorvane-push-v1 key");

    std::unique_ptr<EVP_CIPHER_CTX, PkeyFree> ctx(EVP_CIPHER_CTX_new());
    // GCM does not pad, so the plaintext is as long as the ciphertext.
    std::string plain(ciphertext.size(), '\0');
    int n = 0;
    int last = 0;
    auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
    // The order matters: key and nonce, then the associated data (a null output marks it as such),
    // then the ciphertext, and the tag before the final call, which compares it. The 12-byte nonce
    // is the GCM default, so no length is set. The decrypted bytes are in the buffer before the
    // tag has been checked, so they may be returned only after the final call succeeds.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                          reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), u(plain), &n, u(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, u(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), u(plain) + n, &last) != 1) {
      return std::nullopt;
    }
    return plain;
  }

 private:
  // Computes the ECDH secret from this device's private key and the sender's raw point. Bytes that
  // OpenSSL cannot import as a P-256 point give no result, and open then fails as well.
  std::optional<std::string> agree(const std::string& peer_point) const {
    // The OpenSSL constructors take non-const pointers even for input, hence the casts. The array
    // only points at the peer's bytes, so they must outlive the import.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<char*>(peer_point.data()), peer_point.size()),
        OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, PkeyFree> from(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata_init(from.get()) != 1 ||
        EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
      return std::nullopt;
    }
    // Takes ownership of the imported key; up to here it was held by a bare pointer.
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(raw);
    std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    std::string secret(32, '\0');
    // In and out: the derive call reads the room in the buffer from it and writes back the
    // secret's length. For P-256 the secret is the 32-byte X coordinate.
    std::size_t length = secret.size();
    if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1) {
      return std::nullopt;
    }
    return secret;
  }

  // Holds the private half as well. Being a unique_ptr, it also makes a Device impossible to copy.
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::string point_;
};

// The body is always present, even when the text is empty, so tests may change it through the
// pointer syntax. An empty one is still left out of the plaintext map.
PushPayload notice(std::string body) {
  PushPayload p;
  p.kind = "notice";
  p.session_id = "s-1";
  p.title = "cargo test";
  p.body = std::move(body);
  p.host_id = "h-1";
  return p;
}

TEST(PushSeal, DeviceOpensWhatWasSealedForIt) {
  Device device;
  PushPayload payload = notice("finished in 12 s \"ok\" ✓");
  auto envelope = seal(device.seal_key(), payload);
  ASSERT_TRUE(envelope) << envelope.error();

  EXPECT_EQ(envelope->v, "1");
  // The key id is the start of the SHA-256 of the raw public point, not of its base64 text.
  std::string id = to_base64(sha256(device.point()).substr(0, 8));  // 12 chars, one "="
  ASSERT_EQ(id.back(), '=');
  id.pop_back();
  // Turns the standard base64 alphabet into the URL-safe one, which the id uses; the sealed blob
  // keeps the standard one.
  for (char& c : id) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(envelope->k, id);
  EXPECT_EQ(envelope->k.size(), 11u);

  std::optional<std::string> plain = device.open(*envelope);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, plaintext(payload));
  // The plaintext is a flat JSON object whose values are all texts, so it must read back as a map
  // of strings.
  auto map = codec::from_text<std::map<std::string, std::string>>(*plain);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(*map, payload.data());
  // Sealing adds a fixed 93 bytes to the plaintext, whatever its length.
  EXPECT_EQ(from_base64(envelope->sealed)->size(), 65 + 12 + plain->size() + 16);

  // The associated data binds the scheme: the same blob does not open as
  // anything else.
  EXPECT_FALSE(device.open(*envelope, "quorvane-push-v2"));
  // Another device's key does not open it.
  EXPECT_FALSE(Device().open(*envelope));
}

TEST(PushSeal, EverySealHasItsOwnEphemeralKeyAndNonce) {
  Device device;
  PushPayload payload = notice("same text");
  auto a = seal(device.seal_key(), payload);
  auto b = seal(device.seal_key(), payload);
  ASSERT_TRUE(a && b);
  std::string blob_a = *from_base64(a->sealed);
  std::string blob_b = *from_base64(b->sealed);
  // A new ephemeral key gives each envelope its own AES key. Repeating a nonce under one key would
  // break GCM, so neither part may be reused.
  EXPECT_NE(blob_a.substr(0, 65), blob_b.substr(0, 65));
  EXPECT_NE(blob_a.substr(65, 12), blob_b.substr(65, 12));
  // The id depends on the device's key alone, so it is the same in both envelopes.
  EXPECT_EQ(a->k, b->k);
  EXPECT_EQ(device.open(*a), device.open(*b));
}

TEST(PushSeal, KeyTextMayHaveWhiteSpaceAround) {
  Device device;
  // The last character is a no-break space, two bytes in UTF-8, so trimming has to know more than
  // ASCII white space.
  auto envelope = seal(" \n" + device.seal_key() + "\t\u00a0", notice("x"));
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_TRUE(device.open(*envelope));
}

TEST(PushSeal, ATamperedEnvelopeDoesNotOpen) {
  Device device;
  auto envelope = seal(device.seal_key(), notice("tamper with me"));
  ASSERT_TRUE(envelope);
  std::string blob = *from_base64(envelope->sealed);
  // One byte in each part: ephemeral key, nonce, ciphertext, tag.
  for (std::size_t at : {std::size_t{40}, std::size_t{70}, std::size_t{80}, blob.size() - 1}) {
    std::string changed = blob;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    SealedEnvelope tampered = *envelope;
    tampered.sealed = to_base64(changed);
    EXPECT_FALSE(device.open(tampered)) << "byte " << at;
  }
  // With one byte gone the last 16 bytes start one place earlier, so the tag that is read begins
  // with a byte of the ciphertext.
  SealedEnvelope cut = *envelope;
  cut.sealed = to_base64(blob.substr(0, blob.size() - 1));
  EXPECT_FALSE(device.open(cut));
}

TEST(PushSeal, BadDeviceKeysAreRefusedWithTheirSentence) {
  Device device;
  std::string point = device.point();
  std::string off_curve = point;
  // Byte 64 is the last of Y. Length and prefix stay right, so only the curve equation can tell
  // that this is not a point.
  off_curve[64] = static_cast<char>(off_curve[64] ^ 0x01);
  // The short form of the same point: 0x02 for an even Y or 0x03 for an odd one, then X, 33 bytes
  // in all. It names a real point and is still refused.
  std::string compressed =
      std::string(1, static_cast<char>(0x02 | (point[64] & 1))) + point.substr(1, 32);
  std::string not_uncompressed = point;
  not_uncompressed[0] = 0x06;
  // Right length and right prefix, but both coordinates are zero, which does not satisfy the P-256
  // equation.
  std::string infinity(65, '\0');
  infinity[0] = 0x04;

  // The first sentence is for text that does not decode, the second for bytes that decode but are
  // not an uncompressed point. Empty text decodes to no bytes, so it gets the second.
  constexpr std::string_view kNotBase64 = "the device's push key is not base64";
  constexpr std::string_view kNotPoint = "the device's push key is not a P-256 point";
  struct Case {
    std::string what;
    std::string key;
    std::string_view error;
  };
  const std::string good = device.seal_key();
  // In "QR==" the two letters carry 12 bits, of which 8 form the byte 0x41. The remaining four are
  // 0001 and must be zero, so that each key has one spelling only.
  const Case cases[] = {
      {"url-safe alphabet", "-_-_", kNotBase64},
      {"missing padding", good.substr(0, good.size() - 1), kNotBase64},
      {"white space inside", good.substr(0, 8) + " " + good.substr(8), kNotBase64},
      {"non-zero bits under the padding", "QR==", kNotBase64},
      {"padding inside", "QQ==" + good, kNotBase64},
      {"not base64 at all", "hello, phone", kNotBase64},
      {"empty", "", kNotPoint},
      {"64 bytes", to_base64(point.substr(0, 64)), kNotPoint},
      {"66 bytes", to_base64(point + "x"), kNotPoint},
      {"off the curve", to_base64(off_curve), kNotPoint},
      {"compressed form", to_base64(compressed), kNotPoint},
      {"hybrid prefix", to_base64(not_uncompressed), kNotPoint},
      {"zero point", to_base64(infinity), kNotPoint},
  };
  for (const Case& c : cases) {
    auto result = seal(c.key, notice("x"));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

// Compares with a constant, so a change to the salt, the info text or the order of the inputs
// shows up even if sealing and opening were changed together.
TEST(PushSeal, DeriveKeyIsHkdfSha256WithTheSchemeInfo) {
  std::array<std::uint8_t, 32> shared{};
  std::array<std::uint8_t, 65> ephemeral{};
  // The secret is the bytes 0 to 31; the point is 0x04 followed by the bytes 100 to 163.
  for (std::size_t i = 0; i < shared.size(); ++i) shared[i] = static_cast<std::uint8_t>(i);
  ephemeral[0] = 0x04;
  for (std::size_t i = 1; i < ephemeral.size(); ++i)
    ephemeral[i] = static_cast<std::uint8_t>(99 + i);
  auto key = derive_key(shared, ephemeral);
  ASSERT_TRUE(key) << key.error();
  // Worked out apart from this code, with HMAC-SHA256 by hand.
  const std::array<std::uint8_t, 32> expected{0xb9, 0xc3, 0xc7, 0x2d, 0xe8, 0x42, 0x15, 0xd6,
                                              0x36, 0x17, 0x24, 0xe8, 0x87, 0x18, 0xfc, 0x7d,
                                              0x9b, 0x19, 0x95, 0xf0, 0xea, 0x3d, 0xb9, 0xa7,
                                              0x0b, 0xcd, 0xd1, 0xc6, 0x16, 0x16, 0xd0, 0x41};
  EXPECT_EQ(*key, expected);
}

// The JSON budget: a body that makes the JSON one byte too long loses one
// byte; a cut inside a character goes back to its start.
TEST(PushSealPlaintext, BodyIsCutToTheBudgetOnACharacterBoundary) {
  PushPayload at_limit = notice("");
  // Measured with a body of one byte and that byte taken off again, because an empty body would
  // drop the whole member and make the frame too short.
  std::size_t frame = codec::to_text(notice("b").data()).size() - 1;  // JSON without the body
  // The letter a needs no escape, so each one adds exactly one byte and the JSON meets the limit
  // exactly.
  at_limit.body = std::string(kMaxPlainBytes - frame, 'a');
  EXPECT_EQ(plaintext(at_limit).size(), kMaxPlainBytes);

  PushPayload one_over = at_limit;
  one_over.body->push_back('z');
  std::string json = plaintext(one_over);
  EXPECT_EQ(json.size(), kMaxPlainBytes);
  EXPECT_EQ(json, plaintext(at_limit));

  // "é" is two bytes; one byte over cuts into it, so the whole character goes.
  PushPayload split = at_limit;
  // One letter out and two bytes in make the JSON one byte too long. Cutting one byte would leave
  // half a character, so both go and the result is one byte under the limit.
  split.body->pop_back();
  *split.body += "\xc3\xa9";
  json = plaintext(split);
  EXPECT_EQ(json.size(), kMaxPlainBytes - 1);
  // The closing quote right after the letters shows that nothing of the cut character is left.
  EXPECT_NE(json.find(std::string(kMaxPlainBytes - frame - 1, 'a') + "\""), std::string::npos);

  // The cut is the excess in raw bytes even where the body's characters
  // take more room escaped: 3000 line feeds are 6000 bytes of JSON, more
  // over the budget than the body is long, so the body goes altogether.
  PushPayload escaped = notice(std::string(3000, '\n'));
  EXPECT_EQ(plaintext(escaped), codec::to_text(notice("").data()));
}

// Only the body is ever shortened. A title that exceeds the budget by itself stays whole, and the
// JSON is longer than the limit.
TEST(PushSealPlaintext, WithoutABodyToCutTheJsonStaysLong) {
  PushPayload long_title = notice("");
  long_title.title = std::string(3000, 't');
  EXPECT_EQ(plaintext(long_title), codec::to_text(long_title.data()));

  // A body that must go altogether leaves the map, and the rest stays long.
  long_title.body = "short body";
  std::string json = plaintext(long_title);
  // The member is gone altogether and is not left behind as an empty text.
  EXPECT_EQ(json.find("\"body\""), std::string::npos);
  EXPECT_GT(json.size(), kMaxPlainBytes);

  Device device;
  // Sealing does not refuse a plaintext over the budget; the device gets the long JSON unchanged.
  auto envelope = seal(device.seal_key(), long_title);
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(device.open(*envelope), json);
}

}  // namespace
}  // namespace push::seal
