// Device keys as the gate and devices present them: the accepted line and
// fingerprint, and the one error each malformed key gets.
#include "host/gate/device_key.hpp"

#include <gtest/gtest.h>

namespace {

// The ed25519 blob of the key whose 32 bytes are 0, 1, ... 31.
constexpr const char* blob = "AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";

TEST(DeviceKey, AcceptsAnEd25519LineAndNamesItByTheGatesFingerprint) {
  const auto key = gate::parse_device_key(std::string("ssh-ed25519 ") + blob + " phone@home\n");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->line, std::string("ssh-ed25519 ") + blob);
  EXPECT_EQ(key->fingerprint, "SHA256:ZkAslGjFiUHdGf/WUL8rQvkib4PTvQatUV0OUQSncCA");
}

TEST(DeviceKey, RefusesEachMalformedKeyWithItsReason) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"", "the device key is malformed"},
      {"ssh-ed25519", "the device key is malformed"},
      {"   ssh-ed25519   ", "the device key is malformed"},
      {std::string("ssh-rsa ") + blob, "the device key is not an ed25519 key"},
      {std::string("SSH-ED25519 ") + blob, "the device key is not an ed25519 key"},
      {"ssh-ed25519 AAAA*AAA", "the device key is not valid base64"},
      // Canonical padding only.
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIQABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fIA",
       "the device key is not valid base64"},
      {"ssh-ed25519 AAAA", "the device key's type does not match its contents"},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE4AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f",
       "the device key's type does not match its contents"},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIQABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fIA==",
       "the device key has the wrong length"},
  };
  for (const Case& c : cases) {
    const auto key = gate::parse_device_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error(), c.error) << c.text;
  }
}

}  // namespace
