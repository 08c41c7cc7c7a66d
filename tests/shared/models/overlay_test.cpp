// Overlay relays: the address check, the custom and public sets, the overlay
// node's argument, the stored relay set, the host's overlay endpoint and the
// overlay state; with them the account's devices and the firewall status.
#include "shared/models/overlay.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_cases.hpp"
#include "shared/models/account_device.hpp"
#include "shared/models/firewall.hpp"

namespace {

using models::OverlayNodeStatus;
using models::OverlayRelays;
using models::OverlayStatus;
using models_test::expect_reads;

// "https://" and host characters up to `bytes` bytes in all.
std::string url_of_length(std::size_t bytes) {
  std::string url = "https://";
  // The scheme takes 8 bytes, so 512 adds 504 host characters. A value below 8 would wrap the
  // unsigned subtraction and make append throw.
  url.append(bytes - url.size(), 'h');
  return url;
}

TEST(RelayUrlCheck, AcceptsAndRefusesExactlyTheseAddresses) {
  struct Case {
    std::string url;
    bool valid;
  } cases[] = {
      {"https://relay.example.com", true},
      {"https://relay.example.com:8443/path?q=1#f", true},
      {"https://h/path@x", true},  // "@" after the first "/" is path
      {"https://h?a@b", true},
      {"https://h#a@b", true},
      {"https://[::1]:443", true},
      {url_of_length(512), true},
      {url_of_length(513), false},
      {"http://relay.example.com", false},
      {"HTTPS://relay.example.com", false},
      {"Https://relay.example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://#f", false},
      {"https://user@relay.example.com", false},
      {"https://user:pw@relay.example.com/x", false},
      {" https://relay.example.com", false},
      {"https://relay.example.com ", false},
      {"https://relay example.com", false},
      {"https://relay.example.com/a\tb", false},
      {"https://relay.example.com\xC2\xA0", false},       // U+00A0
      {"https://relay.example.com/\xE3\x80\x80", false},  // U+3000
      {"https://relay.example.com/\xE2\x80\xA8", false},  // U+2028
      {"https://relay.example.com/\xC2\x85", false},      // U+0085
      {"https://relay.example.com/\xE2\x80\x8B", true},   // U+200B is not white space
      {"relay.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(models::is_valid_relay_url(c.url), c.valid) << c.url;
  }
}

TEST(CustomRelays, TrimsDropsAndCaps) {
  // Three inputs leave one address: the first is trimmed, the http one is dropped, and the third
  // repeats the first once trimmed. Comparing must therefore come after trimming.
  auto one = OverlayRelays::custom({"  https://a.example  ", "http://b", "https://a.example"},
                                   std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (OverlayRelays{"custom", {"https://a.example"}, std::nullopt}));

  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("https://r" + std::to_string(i) + ".example");
  // Too many addresses aren't an error: the first eight stay in the order given and r8 and r9 are
  // dropped.
  auto eight = OverlayRelays::custom(ten, std::nullopt);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->urls, std::vector<std::string>(ten.begin(), ten.begin() + 8));

  // Invalid and repeated addresses do not count towards the eight.
  std::vector<std::string> mixed{"bad", "https://r0.example", " https://r0.example "};
  // The list now has twelve entries: "bad", r0, r0 with spaces, then r1 to r9. Cutting it to eight
  // before filtering would leave just r0 to r5; filtering first gives r0 to r7.
  mixed.insert(mixed.end(), ten.begin() + 1, ten.end());
  auto kept = OverlayRelays::custom(mixed, std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->urls, std::vector<std::string>(ten.begin(), ten.begin() + 8));

  // When no address survives, the result is empty rather than a custom set without relays, and a
  // token doesn't change that. The last case shows that a space inside an address isn't trimmed
  // away.
  EXPECT_FALSE(OverlayRelays::custom({"http://a", "https://", "ftp://b"}, "tok"));
  EXPECT_FALSE(OverlayRelays::custom({}, "tok"));
  EXPECT_FALSE(OverlayRelays::custom({"https://a b"}, std::nullopt));
}

TEST(CustomRelays, Token) {
  const std::vector<std::string> urls{"https://a.example"};
  struct Case {
    // The table covers each outcome for a token: absent stays absent, one that is empty after
    // trimming becomes absent, and a longer one is cut to 512 characters. The third case includes
    // U+3000, so trimming isn't limited to ASCII.
    std::optional<std::string> given;
    std::optional<std::string> kept;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\xE3\x80\x80 ", std::nullopt},
      {"  secret \n", "secret"},
      {std::string(600, 'x'), std::string(512, 'x')},
      {std::string(512, 'x'), std::string(512, 'x')},
  };
  for (const auto& c : cases) {
    auto relays = OverlayRelays::custom(urls, c.given);
    ASSERT_TRUE(relays);
    EXPECT_EQ(relays->token, c.kept) << c.given.value_or("<none>");
  }
  // Characters, not bytes: 600 two-byte characters keep 512 of them.
  std::string wide;
  // Each step appends one two-byte UTF-8 character, 1200 bytes in total.
  for (int i = 0; i < 600; ++i) wide += "\xC3\xA9";
  auto relays = OverlayRelays::custom(urls, wide);
  // Both the set and its token are optionals, and both are checked before the next line
  // dereferences them.
  ASSERT_TRUE(relays && relays->token);
  // 512 characters of two bytes are 1024 bytes. A limit counted in bytes would have kept 256
  // characters.
  EXPECT_EQ(*relays->token, wide.substr(0, 1024));
}

TEST(RelaySet, NodeArgumentNeverCarriesTheToken) {
  EXPECT_EQ(OverlayRelays::node_argument(OverlayRelays::public_relays()),
            R"({"mode":"public","urls":[]})");
  // Built directly, without custom(), so the second address can hold quotes. They must come out
  // escaped for the argument to remain valid JSON, while the token is missing from the result.
  OverlayRelays custom{"custom", {"https://a.example", "https://b/\"q\""}, "secret"};
  EXPECT_EQ(OverlayRelays::node_argument(custom),
            R"({"mode":"custom","urls":["https://a.example","https://b/\"q\""]})");
  EXPECT_EQ(OverlayRelays::public_relays(), (OverlayRelays{"public", {}, std::nullopt}));
}

TEST(RelaySet, WrittenAndReadAsStored) {
  OverlayRelays custom{"custom", {"https://a"}, "t"};
  // The stored form does carry the token, unlike the node argument above, so the two texts aren't
  // interchangeable.
  EXPECT_EQ(codec::to_text(custom), R"({"mode":"custom","urls":["https://a"],"token":"t"})");
  // An empty address list is still written, while an absent token drops its key.
  EXPECT_EQ(codec::to_pretty(OverlayRelays{"custom", {}, std::nullopt}),
            "{\n  \"mode\": \"custom\",\n  \"urls\": []\n}");
  EXPECT_EQ(codec::to_tree(custom).dump(), R"({"mode":"custom","token":"t","urls":["https://a"]})");
  // Reading checks shape, not content: an unknown mode and an address that isn't a URL come
  // through unchanged, because the checks belong to custom(). Only mode is required, so ["custom"]
  // is enough, yet the error for an empty array names the full count of 3.
  expect_reads<OverlayRelays>({
      {R"({"mode":"custom"})", "", R"({"mode":"custom","urls":[]})"},
      {R"({"mode":"anything","urls":["not checked"],"token":null})", "",
       R"({"mode":"anything","urls":["not checked"]})"},
      {R"({"urls":[]})", "missing field `mode`"},
      {R"({"mode":"custom","mode":"public"})", "duplicate field `mode`"},
      {R"({"mode":"custom","urls":"https://a"})",
       "invalid type: string \"https://a\", expected a sequence"},
      {R"(["custom"])", "", R"({"mode":"custom","urls":[]})"},
      {R"(["custom",["https://a"],"t"])", "",
       R"({"mode":"custom","urls":["https://a"],"token":"t"})"},
      {R"([])", "invalid length 0, expected struct OverlayRelays with 3 elements"},
      {R"(["custom",[],null,1])", "invalid length 4, expected 3 elements in sequence"},
  });
}

// Parentheses matter here: with braces the string would hold two characters instead of 64 copies
// of 'a'. The length and letter make it an id that host_overlay accepts from a report.
const std::string kReportedId(64, 'a');

TEST(HostOverlay, EndpointFromTheReportOrTheStateFile) {
  OverlayRelays relays = OverlayRelays::public_relays();
  // The members are endpoint id, home relay, error code and error message, in that order.
  OverlayNodeStatus report{kReportedId, "https://home.relay", std::nullopt, std::nullopt};

  // Both sources are present, and the report's id wins over the stored one. The home relay is
  // taken from the report too.
  auto from_report = models::host_overlay(report, "stored", relays);
  ASSERT_TRUE(from_report);
  EXPECT_EQ(codec::to_text(*from_report),
            R"({"endpointId":")" + kReportedId +
                R"(","relays":{"mode":"public","urls":[]},"homeRelay":"https://home.relay"})");

  struct Case {
    // A reported id counts only if it is exactly 64 characters of 0-9 and a-f. With 63 or 65
    // characters, or with an "A" in it, the stored id is used; with a "g" and nothing stored there
    // is no overlay. The stored id isn't held to that form, since "stored" itself is accepted.
    std::string reported;
    std::optional<std::string> stored;
    std::optional<std::string> used;
  } cases[] = {
      {kReportedId, "stored", kReportedId},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", std::nullopt,
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {std::string(63, 'a'), "stored", "stored"},
      {std::string(65, 'a'), "stored", "stored"},
      {std::string(63, 'a') + "A", "stored", "stored"},
      {std::string(63, 'a') + "g", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    OverlayNodeStatus r{c.reported, std::nullopt, std::nullopt, std::nullopt};
    auto overlay = models::host_overlay(r, c.stored, relays);
    // Wrapping the id in an optional gives both branches a common type, so a missing overlay and a
    // wrong id are compared in the same way.
    EXPECT_EQ(overlay ? std::optional<std::string>(overlay->endpoint_id) : std::nullopt, c.used)
        << c.reported;
  }
  EXPECT_FALSE(models::host_overlay(std::nullopt, std::nullopt, relays));
  // Without a report there is no source for a home relay, so the stored id alone gives an overlay
  // that lacks one.
  auto stored_only = models::host_overlay(std::nullopt, "stored", relays);
  ASSERT_TRUE(stored_only);
  EXPECT_FALSE(stored_only->home_relay);
}

// The states are tried in a fixed order: unavailable, unpaired, offline, failed, starting, online.
// The first four cases share a failed report and clear one earlier condition at a time, so each
// shows its state winning over those after it. Changing the order of the checks changes what the
// user is told when several apply.
TEST(OverlayStateRecord, FirstStatusThatApplies) {
  OverlayNodeStatus online_report{kReportedId, "https://home", std::nullopt, std::nullopt};
  // It has a home relay as well as an error, so it also shows that an error outranks being online.
  // The state's error is the message, not the code "bind".
  OverlayNodeStatus failed_report{kReportedId, "https://home", "bind", "could not bind"};
  // An endpoint without a home relay isn't online yet; it counts as starting, the same as no
  // report.
  OverlayNodeStatus no_home{kReportedId, std::nullopt, std::nullopt, std::nullopt};
  auto facts = [&](std::optional<std::string> unavailable, bool paired, bool offline,
                   std::optional<OverlayNodeStatus> report) {
    models::OverlayFacts f;
    f.unavailable_reason = std::move(unavailable);
    f.has_paired_device = paired;
    f.offline = offline;
    f.report = std::move(report);
    f.relays = OverlayRelays::public_relays();
    return f;
  };
  struct Case {
    models::OverlayFacts facts;
    OverlayStatus status;
    // Set for unavailable, from the reason, and for failed, from the report's message. A report
    // with just the code "x" is still failed, but has no error text.
    std::optional<std::string> error;
  } cases[] = {
      {facts("no node here", false, true, failed_report), OverlayStatus::unavailable,
       "no node here"},
      {facts(std::nullopt, false, true, failed_report), OverlayStatus::unpaired, std::nullopt},
      {facts(std::nullopt, true, true, failed_report), OverlayStatus::offline, std::nullopt},
      {facts(std::nullopt, true, false, failed_report), OverlayStatus::failed, "could not bind"},
      {facts(std::nullopt, true, false,
             OverlayNodeStatus{kReportedId, std::nullopt, "x", std::nullopt}),
       OverlayStatus::failed, std::nullopt},
      {facts(std::nullopt, true, false, std::nullopt), OverlayStatus::starting, std::nullopt},
      {facts(std::nullopt, true, false, no_home), OverlayStatus::starting, std::nullopt},
      {facts(std::nullopt, true, false, online_report), OverlayStatus::online, std::nullopt},
  };
  for (const auto& c : cases) {
    models::OverlayState state = models::overlay_state(c.facts);
    EXPECT_EQ(state.status, c.status) << codec::to_text(state);
    EXPECT_EQ(state.error, c.error) << codec::to_text(state);
  }

  models::OverlayFacts f = facts(std::nullopt, true, false, online_report);
  // The relays in use and the saved custom set are separate facts. In the state the first shrinks
  // to its mode, "custom", while the second is written whole under customRelays, token included.
  f.relays = OverlayRelays{"custom", {"https://a"}, "t"};
  f.custom_relays = f.relays;
  EXPECT_EQ(codec::to_tree(models::overlay_state(f)).dump(),
            R"({"customRelays":{"mode":"custom","token":"t","urls":["https://a"]},)"
            R"("endpointId":")" +
                kReportedId +
                R"(","homeRelay":"https://home","relays":"custom","status":"online"})");
  // With no report, error or custom set, those keys are left out and just relays and status
  // remain.
  EXPECT_EQ(
      codec::to_tree(models::overlay_state(facts(std::nullopt, false, false, std::nullopt))).dump(),
      R"({"relays":"public","status":"unpaired"})");
}

TEST(OverlayNodeStatusRecord, ReadsTheNodesReport) {
  // An unknown key is ignored and absent members aren't written back. The last case gives no text
  // to compare; it checks only that a missing endpointId isn't an error.
  expect_reads<OverlayNodeStatus>({
      {R"({"endpointId":"e","homeRelay":"https://h","extra":true})", "",
       R"({"endpointId":"e","homeRelay":"https://h"})"},
      {R"({"endpointId":"e","errorCode":"c","errorMessage":"m"})", "",
       R"({"endpointId":"e","errorCode":"c","errorMessage":"m"})"},
      // A node that has no endpoint yet still reports its relay.
      {R"({"homeRelay":"https://h"})", ""},
  });
}

TEST(AccountDeviceRecord, NullWhenNoneAndEveryKeyOptional) {
  models::AccountDevice none;
  // Four absent values are written as null here instead of being left out, but an absent sshKeyFp
  // drops its key. The same text serves for the default record and for reading {} and [].
  const std::string empty =
      R"({"deviceId":null,"name":null,"platform":null,"lastSeenAt":null,"pairedHere":false,)"
      R"("enrolledHere":false,"reachableHere":false})";
  EXPECT_EQ(codec::to_text(none), empty);
  // The negative lastSeenAt shows that the number is signed, and its size that it needs more than
  // 32 bits.
  models::AccountDevice full{"d",  "Pixel", "android", -1700000000000,
                             true, false,   true,      "SHA256:k"};
  EXPECT_EQ(
      codec::to_text(full),
      R"({"deviceId":"d","name":"Pixel","platform":"android","lastSeenAt":-1700000000000,)"
      R"("pairedHere":true,"enrolledHere":false,"reachableHere":true,"sshKeyFp":"SHA256:k"})");
  EXPECT_EQ(codec::to_pretty(none),
            "{\n  \"deviceId\": null,\n  \"name\": null,\n  \"platform\": null,\n"
            "  \"lastSeenAt\": null,\n  \"pairedHere\": false,\n  \"enrolledHere\": false,\n"
            "  \"reachableHere\": false\n}");
  EXPECT_EQ(codec::to_tree(none).dump(),
            R"({"deviceId":null,"enrolledHere":false,"lastSeenAt":null,"name":null,)"
            R"("pairedHere":false,"platform":null,"reachableHere":false})");
  // lastSeenAt must be an i64: 9223372036854775808 is one above the largest value and is refused,
  // as is a date given as text. The array form may stop at any point because no member is
  // required, but a ninth element is too many.
  expect_reads<models::AccountDevice>({
      {"{}", "", empty},
      {"[]", "", empty},
      {R"({"deviceId":null,"lastSeenAt":1700000000000,"sshKeyFp":null})", "",
       R"({"deviceId":null,"name":null,"platform":null,"lastSeenAt":1700000000000,)"
       R"("pairedHere":false,"enrolledHere":false,"reachableHere":false})"},
      {R"(["d","Pixel","android",5,true,true,true,"fp"])", "",
       R"({"deviceId":"d","name":"Pixel","platform":"android","lastSeenAt":5,"pairedHere":true,)"
       R"("enrolledHere":true,"reachableHere":true,"sshKeyFp":"fp"})"},
      {R"([null,null,null,null,false,false,false,null,1])",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"lastSeenAt":"2026-01-01T00:00:00Z"})",
       "invalid type: string \"2026-01-01T00:00:00Z\", expected i64"},
      {R"({"lastSeenAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
  });
}

TEST(FirewallStatusRecord, ValueTree) {
  // The loop casts the index to the enumerator, so this list has to follow the enum's order: i = 5
  // must give "blockAll".
  const char* texts[] = {"allowed", "blocked", "partial", "unknown", "unsupported", "blockAll"};
  for (int i = 0; i < 6; ++i) {
    // reachable and prompt get different values, so swapping the two members would change the
    // text.
    models::FirewallStatus status{static_cast<models::FirewallState>(i), 47831, true, false};
    EXPECT_EQ(codec::to_tree(status).dump(),
              std::string(R"({"port":47831,"prompt":false,"reachable":true,"state":")") + texts[i] +
                  "\"}");
  }
}

}  // namespace
