// The pairing link byte for byte: each compact form on its own, then whole
// links with and without the overlay, and the escaping of path and query.
#include "host/pairing_link/pairing_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pairing_link {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(CompactHostId, CompactsOnlyCanonicalLowerCaseUuids) {
  const TextCase cases[] = {
      {"00000000-0000-0000-0000-000000000000", std::string(22, 'A')},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", std::string(21, '_') + "w"},
      {"123e4567-e89b-12d3-a456-426614174000", "Ej5FZ-ibEtOkVkJmFBdAAA"},
      // Not canonical: carried unchanged.
      {"123E4567-E89B-12D3-A456-426614174000", "123E4567-E89B-12D3-A456-426614174000"},
      {"123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456-42661417400"},
      {"123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456-4266141740000"},
      {"123e4567e-89b-12d3-a456-426614174000", "123e4567e-89b-12d3-a456-426614174000"},
      {"123e4567-e89b-12d3-a456-4266-4174000", "123e4567-e89b-12d3-a456-4266-4174000"},
      {"123e4567+e89b+12d3+a456+426614174000", "123e4567+e89b+12d3+a456+426614174000"},
      {"123e4567-e89b-12d3-a456-42661417400g", "123e4567-e89b-12d3-a456-42661417400g"},
      {"{23e4567-e89b-12d3-a456-426614174000", "{23e4567-e89b-12d3-a456-426614174000"},
      {"host-1", "host-1"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(compact_host_id(c.input), c.expected) << c.input;
}

TEST(CompactEndpoint, DropsSchemeAndDefaultPortOfPlainWsEndpoints) {
  const TextCase cases[] = {
      {"ws://192.168.1.20:47831", "192.168.1.20"},
      {"ws://192.168.1.20:5000", "192.168.1.20:5000"},
      {"ws://my-pc.local:047831", "my-pc.local:047831"},
      {"ws://h:0", "h:0"},
      // Carried whole.
      {"wss://192.168.1.20:47831", "wss://192.168.1.20:47831"},
      {"WS://192.168.1.20:47831", "WS://192.168.1.20:47831"},
      {"ws://192.168.1.20", "ws://192.168.1.20"},
      {"ws://192.168.1.20:", "ws://192.168.1.20:"},
      {"ws://:47831", "ws://:47831"},
      {"ws://192.168.1.20:47831/", "ws://192.168.1.20:47831/"},
      {"ws://192.168.1.20:47831/path", "ws://192.168.1.20:47831/path"},
      {"ws://a/b:47831", "ws://a/b:47831"},
      {"ws://[::1]:47831", "ws://[::1]:47831"},
      {"ws://h:4783x", "ws://h:4783x"},
      {"ws://h:+47831", "ws://h:+47831"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(compact_endpoint(c.input), c.expected) << c.input;
}

TEST(CompactHostKey, StripsPrefixAndPaddingAndTurnsUrlSafe) {
  const TextCase cases[] = {
      {"SHA256:ab+c/d==", "ab-c_d"},
      {"SHA256:", ""},
      {"SHA256", "SHA256"},
      {"ab+c/d=", "ab-c_d"},  // no prefix: only padding and alphabet
      {"sha256:ab", "sha256:ab"},
      {"SHA256:SHA256:x", "SHA256:x"},
      {"SHA256:a=b==", "a=b"},
      {"===", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(compact_host_key(c.input), c.expected) << c.input;
}

TEST(CompactEndpointId, ReadsHexPairsAndSkipsWhatDoesNotRead) {
  const std::string full(64, 'a');
  const TextCase cases[] = {
      {"ab" + std::string(62, 'a'), "q6qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo"},
      {"00ff10", "AP8Q"},
      {"00FF10", "AP8Q"},
      {"00Ff10", "AP8Q"},
      {"+0+f10", "AA8Q"},      // "+" and one digit reads as that digit
      {"00zzff-110", "AP8Q"},  // "zz" and "-1" are skipped
      {"00 fff10", "AP8Q"},    // " f" is skipped
      {"++00", "AA"},
      {"00ff1", "AP8"},  // a last lone character is ignored
      {"0", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(compact_endpoint_id(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(compact_endpoint_id(full).size(), 43u);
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

models::PairingOverlay overlay_with(std::string mode, std::vector<std::string> urls,
                                    std::optional<std::string> token) {
  return models::PairingOverlay{
      "00ff10", models::OverlayRelays{std::move(mode), std::move(urls), std::move(token)}};
}

TEST(PairingLink, WholeLinks) {
  struct Case {
    std::string what;
    models::PairingPayload payload;
    std::string link;
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, auto change, std::string link) {
    models::PairingPayload p = sample_payload();
    change(p);
    cases.push_back({std::move(what), std::move(p), std::move(link)});
  };
  constexpr std::string_view kBase =
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/tok_9-Z/Yq3-_x0";
  add(
      "no overlay: no query", [](auto&) {}, std::string(kBase));
  add(
      "the local endpoint wins over the endpoint",
      [](auto& p) { p.local_endpoint = "ws://10.0.0.7:5000"; },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/10.0.0.7:5000/tok_9-Z/Yq3-_x0");
  add(
      "an endpoint that is not compacted has its slashes escaped, not its colons",
      [](auto& p) { p.endpoint = "wss://relay.example:443/ws"; },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/wss:%2F%2Frelay.example:443%2Fws/tok_9-Z/Yq3-_x0");
  add(
      "public relays: only the endpoint id",
      [](auto& p) { p.overlay = overlay_with("public", {}, std::nullopt); },
      std::string(kBase) + "?o=AP8Q");
  add(
      "custom relays with a token",
      [](auto& p) {
        p.overlay =
            overlay_with("custom", {"https://a.example", "https://b.example:8443/r"}, "s3cret");
      },
      std::string(kBase) +
          "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example+https%3A%2F%2Fb.example%3A8443%2Fr&a=s3cret");
  add(
      "custom relays with an empty token: no \"a\"",
      [](auto& p) { p.overlay = overlay_with("custom", {"https://a.example"}, ""); },
      std::string(kBase) + "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example");
  add(
      "custom relays without a token: no \"a\"",
      [](auto& p) { p.overlay = overlay_with("custom", {"https://a.example"}, std::nullopt); },
      std::string(kBase) + "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example");
  add(
      "another relay mode gives only the endpoint id",
      [](auto& p) { p.overlay = overlay_with("Custom", {"https://a.example"}, "t"); },
      std::string(kBase) + "?o=AP8Q");
  add(
      "path escaping: kept marks, colon, UTF-8, percent, slash, space, query marks",
      [](auto& p) { p.pairing_token = "a-_.!~*'():/ ?#&=+%\xC3\xA9"; },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/"
      "a-_.!~*'():%2F%20%3F%23%26%3D%2B%25%C3%A9/Yq3-_x0");
  add(
      "a literal \"%3A\" stays escaped", [](auto& p) { p.pairing_token = "%3A"; },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/%253A/Yq3-_x0");
  add(
      "query escaping: space as plus, form marks kept, the rest escaped",
      [](auto& p) {
        p.overlay = overlay_with("custom", {"https://a.example"}, "a b*-._~!'+&=\xC3\xA9");
      },
      std::string(kBase) +
          "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example&a=a+b*-._%7E%21%27%2B%26%3D%C3%A9");
  add(
      "empty segments stay in place",
      [](auto& p) {
        p.host_id.clear();
        p.endpoint.clear();
        p.pairing_token.clear();
        p.host_key = "SHA256:";
      },
      "quorvane://pair////");
  for (const Case& c : cases) EXPECT_EQ(encode_pairing_payload(c.payload), c.link) << c.what;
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
