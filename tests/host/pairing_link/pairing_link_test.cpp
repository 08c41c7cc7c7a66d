// The pairing link byte for byte: each compact form on its own, then whole
// links with and without the overlay, and the escaping of path and query. The
// cases live in links.json beside this file, which the page's tests read too.
#include "host/pairing_link/pairing_link.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "shared/codec/codec.hpp"

namespace pairing_link {
namespace {

// The page reads the same file: every expected text here is one it must
// write too, so the two builders cannot drift apart.
const nlohmann::json& shared_cases() {
  static const nlohmann::json cases = [] {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/tests/host/pairing_link/links.json",
                     std::ios::binary);
    if (!in) throw std::runtime_error("cannot read tests/host/pairing_link/links.json");
    return nlohmann::json::parse(in);
  }();
  return cases;
}

using Compact = std::string (*)(std::string_view);

TEST(PairingLink, CompactFormsMatchTheSharedCases) {
  const std::pair<const char*, Compact> forms[] = {
      {"compactHostId", &compact_host_id},
      {"compactEndpoint", &compact_endpoint},
      {"compactHostKey", &compact_host_key},
      {"compactEndpointId", &compact_endpoint_id},
  };
  for (const auto& [key, compact] : forms) {
    const nlohmann::json& cases = shared_cases().at(key);
    ASSERT_FALSE(cases.empty()) << key;
    for (const nlohmann::json& c : cases) {
      const std::string input = c.at(0).get<std::string>();
      EXPECT_EQ(compact(input), c.at(1).get<std::string>()) << key << ": " << input;
    }
  }
}

TEST(PairingLink, WholeLinksMatchTheSharedCases) {
  const nlohmann::json& cases = shared_cases().at("links");
  ASSERT_FALSE(cases.empty());
  for (const nlohmann::json& c : cases) {
    const std::string what = c.at("what").get<std::string>();
    auto payload = codec::from_tree<models::PairingPayload>(c.at("payload"));
    ASSERT_TRUE(payload) << what << ": " << payload.error();
    EXPECT_EQ(encode_pairing_payload(*payload), c.at("link").get<std::string>()) << what;
  }
}

models::PairingPayload sample_payload() {
  models::PairingPayload p;
  p.host_id = "123e4567-e89b-12d3-a456-426614174000";
  p.host_name = "Studio";
  p.endpoint = "ws://192.168.1.20:47831";
  p.pairing_token = "tok_9-Z";
  p.expires_at = "2026-12-12T13:52:00Z";
  p.host_key = "SHA256:Yq3+/x0=";
  return p;
}

TEST(PairingLink, LeavesOutTheFieldsThePhoneDoesNotNeed) {
  models::PairingPayload a = sample_payload();
  models::PairingPayload b = a;
  b.version = 7;
  b.host_name = "Another name";
  b.expires_at = "2030-01-01T00:00:00Z";
  EXPECT_EQ(encode_pairing_payload(a), encode_pairing_payload(b));
}

}  // namespace
}  // namespace pairing_link
