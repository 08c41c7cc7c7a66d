// Device, port-bridge, shell and pairing records: written forms and the
// reading rules, including the flattened device of the state file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_cases.hpp"
#include "shared/models/device.hpp"
#include "shared/models/pairing.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/shell.hpp"

namespace {

// The state file keeps a device with the device record's keys flattened into
// it, followed by its own.
struct StoredDevice {
  // Flattening splices this member's keys into the parent object, so written text has no "device"
  // key. A key the device requires is then missing from StoredDevice itself, as the lastSeenAt
  // case below shows.
  models::AuthorizedDevice device;
  // The key may be absent from the input because its field is marked or_default. The refused cases
  // below leave it out and still fail on the one error each is about.
  std::string public_key;
};

}  // namespace

// A specialization of codec::Describe can't be declared inside an unnamed namespace, so that
// namespace closes above and reopens below. It also has to come before the first read of
// StoredDevice, which would otherwise instantiate the primary template.
template <>
struct codec::Describe<StoredDevice> {
  // This text reaches the reader's messages: the array case below expects "expected struct
  // StoredDevice", so renaming it here changes that error.
  static constexpr std::string_view name = "StoredDevice";
  // The order of this list is the order of the written keys, with the device's keys first and
  // publicKey last. Reading doesn't depend on it: the first case below puts publicKey in front.
  static constexpr auto fields = codec::Fields{
      codec::flatten(&StoredDevice::device),
      codec::field("publicKey", &StoredDevice::public_key).or_default(),
  };
};

namespace {

using models::AuthorizedDevice;
using models::DevicePortBridging;
using models::PortBridge;
using models::PortBridgeServer;
using models::PortBridgeState;
using models::PortBridgeStatus;
using models_test::expect_reads;

// Fills just the five strings and leaves the other members at their defaults, so a text made from
// it shows which defaults are written and which are left out. Each call builds a new value, which
// a test can change without affecting the next.
AuthorizedDevice plain_device() {
  AuthorizedDevice d;
  d.id = "d1";
  d.name = "Phone";
  d.platform = "ios";
  d.added_at = "A";
  d.last_seen_at = "L";
  return d;
}

// Spliced into longer expected texts as well as compared whole, so a changed bridging default
// breaks several tests at once. It is a plain pointer, which is why the concatenations start from
// a std::string: two character pointers can't be added.
const char* const kDefaultBridging =
    R"({"enabled":false,"bridges":[],"autoDisableMinutes":5,"keepAlive":false})";

TEST(AuthorizedDeviceRecord, WritesOnlyWhatIsSet) {
  // A false online and a wholly default portBridging are still written, while accountBound,
  // pushReady, viewingSessionIds, keyFingerprint and via disappear when unset.
  EXPECT_EQ(codec::to_text(plain_device()),
            std::string(R"({"id":"d1","name":"Phone","platform":"ios","addedAt":"A",)"
                        R"("lastSeenAt":"L","online":false,"portBridging":)") +
                kDefaultBridging + "}");
  // Sets the members that the first text left out, to pin where their keys go: three between
  // online and portBridging, then keyFingerprint and via after it.
  AuthorizedDevice d = plain_device();
  d.online = true;
  d.account_bound = true;
  d.push_ready = true;
  d.viewing_session_ids = {"s1", "s2"};
  d.port_bridging.enabled = true;
  // The initializer follows the member order id, port, server, label, enabled, which is also the
  // order of the written keys and of the array form read further down.
  d.port_bridging.bridges = {PortBridge{"b1", 22, PortBridgeServer::client, "ssh", false}};
  d.key_fingerprint = "SHA256:x";
  d.via = "certificate";
  EXPECT_EQ(codec::to_text(d),
            R"({"id":"d1","name":"Phone","platform":"ios","addedAt":"A","lastSeenAt":"L",)"
            R"("online":true,"accountBound":true,"pushReady":true,)"
            R"("viewingSessionIds":["s1","s2"],"portBridging":{"enabled":true,"bridges":[)"
            R"({"id":"b1","port":22,"server":"client","label":"ssh","enabled":false}],)"
            R"("autoDisableMinutes":5,"keepAlive":false},"keyFingerprint":"SHA256:x",)"
            R"("via":"certificate"})");
  // nlohmann::json sorts object keys by default, so the tree's dump is alphabetical at both levels
  // and can't share kDefaultBridging, which has the record's own order.
  EXPECT_EQ(codec::to_tree(plain_device()).dump(),
            std::string(R"({"addedAt":"A","id":"d1","lastSeenAt":"L","name":"Phone",)"
                        R"("online":false,"platform":"ios","portBridging":)") +
                R"({"autoDisableMinutes":5,"bridges":[],"enabled":false,"keepAlive":false}})");
}

TEST(AuthorizedDeviceRecord, FlattenedIntoTheStoredDevice) {
  // kDefaultBridging closes only its own object, so the tail begins with a comma and adds
  // publicKey before the outer brace.
  const std::string written =
      std::string(R"({"id":"d1","name":"Phone","platform":"ios","addedAt":"A",)"
                  R"("lastSeenAt":"L","online":false,"portBridging":)") +
      kDefaultBridging + R"(,"publicKey":"ssh-ed25519 K"})";
  // A case holds the input, the expected error (empty when the read must succeed) and, for some,
  // the text written back. The unknown pushToken is dropped. An empty keyFingerprint, a null via
  // and an empty viewingSessionIds are accepted and vanish on writing. Unlike the plain records
  // below, this struct refuses the array form.
  expect_reads<StoredDevice>({
      // No portBridging, keyFingerprint or via: defaults, written back with
      // the four bridging keys and without the other two.
      {R"({"publicKey":"ssh-ed25519 K","id":"d1","name":"Phone","platform":"ios",)"
       R"("addedAt":"A","lastSeenAt":"L","pushToken":"t"})",
       "", written},
      {R"({"publicKey":"ssh-ed25519 K","id":"d1","name":"Phone","platform":"ios",)"
       R"("addedAt":"A","lastSeenAt":"L","online":true,"keyFingerprint":"",)"
       R"("via":null,"viewingSessionIds":[]})",
       "",
       std::string(R"({"id":"d1","name":"Phone","platform":"ios","addedAt":"A",)"
                   R"("lastSeenAt":"L","online":true,"portBridging":)") +
           kDefaultBridging + R"(,"publicKey":"ssh-ed25519 K"})"},
      {R"({"id":"d1","name":"Phone","platform":"ios","addedAt":"A"})",
       "missing field `lastSeenAt`"},
      {R"({"id":"d1","name":"Phone","name":"P","platform":"ios","addedAt":"A","lastSeenAt":"L"})",
       "duplicate field `name`"},
      {R"({"id":"d1","name":"Phone","platform":"ios","addedAt":"A","lastSeenAt":"L",)"
       R"("portBridging":{"autoDisableMinutes":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"(["d1","Phone","ios","A","L"])", "invalid type: sequence, expected struct StoredDevice"},
  });
}

TEST(PortBridgeRecord, WritesAndReads) {
  // With no label the key is left out rather than written as null; enabled is written whatever its
  // value.
  PortBridge b{"b1", 8080, PortBridgeServer::host, std::nullopt, true};
  EXPECT_EQ(codec::to_text(b), R"({"id":"b1","port":8080,"server":"host","enabled":true})");
  b.label = "web";
  EXPECT_EQ(codec::to_pretty(b),
            "{\n  \"id\": \"b1\",\n  \"port\": 8080,\n  \"server\": \"host\",\n"
            "  \"label\": \"web\",\n  \"enabled\": true\n}");
  EXPECT_EQ(codec::to_tree(b).dump(),
            R"({"enabled":true,"id":"b1","label":"web","port":8080,"server":"host"})");

  // The port must fit u16: 0 and 65535 pass, 65536 doesn't, and 80.0 is refused for its type
  // although its value is whole. A missing enabled reads as true. In the array form the trailing
  // label and enabled may be left off, so three elements suffice; two lack the server, and six are
  // too many, which has its own wording.
  expect_reads<PortBridge>({
      {R"({"id":"b1","port":8080,"server":"host"})", "",
       R"({"id":"b1","port":8080,"server":"host","enabled":true})"},
      {R"({"id":"b1","port":0,"server":"client","label":null,"enabled":false})", "",
       R"({"id":"b1","port":0,"server":"client","enabled":false})"},
      {R"({"id":"b1","port":65535,"server":"host"})", ""},
      {R"({"id":"b1","port":65536,"server":"host"})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"id":"b1","port":80.0,"server":"host"})",
       "invalid type: floating point `80.0`, expected u16"},
      {R"({"id":"b1","port":22,"server":"Host"})",
       "unknown variant `Host`, expected `host` or `client`"},
      {R"({"id":"b1","server":"host"})", "missing field `port`"},
      {R"(["b1",22,"client"])", "", R"({"id":"b1","port":22,"server":"client","enabled":true})"},
      {R"(["b1",22,"client","ssh"])", "",
       R"({"id":"b1","port":22,"server":"client","label":"ssh","enabled":true})"},
      {R"(["b1",22])", "invalid length 2, expected struct PortBridge with 5 elements"},
      {R"(["b1",22,"client",null,true,0])", "invalid length 6, expected 5 elements in sequence"},
      {R"(true)", "invalid type: boolean `true`, expected struct PortBridge"},
  });
}

TEST(PortBridgeStatusRecord, WritesAndReads) {
  EXPECT_EQ(codec::to_text(PortBridgeStatus{"b1", PortBridgeState::conflict, "port 22 in use"}),
            R"({"bridgeId":"b1","state":"conflict","detail":"port 22 in use"})");
  // An empty detail drops its key, in the tree as in text.
  EXPECT_EQ(codec::to_tree(PortBridgeStatus{"b1", PortBridgeState::offline, {}}).dump(),
            R"({"bridgeId":"b1","state":"offline"})");
  // Position must equal the enumerator's numeric value, since the loop casts the index: i = 2 has
  // to give "conflict". Inserting or reordering enumerators means changing this table too.
  const char* texts[] = {"active", "pending", "conflict", "failed", "disabled", "offline"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(codec::to_text(static_cast<PortBridgeState>(i)), std::string("\"") + texts[i] + "\"");
  }
  // Variant names match by exact case, so "Active" is refused, and the message lists the six names
  // in enumerator order. Two array elements are enough because detail is optional; one is too few
  // because state has no default.
  expect_reads<PortBridgeStatus>({
      {R"({"bridgeId":"b1","state":"pending"})", "", R"({"bridgeId":"b1","state":"pending"})"},
      {R"({"bridgeId":"b1","state":"Active"})",
       "unknown variant `Active`, expected one of `active`, `pending`, `conflict`, `failed`, "
       "`disabled`, `offline`"},
      {R"(["b1","failed","refused"])", "",
       R"({"bridgeId":"b1","state":"failed","detail":"refused"})"},
      {R"(["b1","failed"])", "", R"({"bridgeId":"b1","state":"failed"})"},
      {R"(["b1"])", "invalid length 1, expected struct PortBridgeStatus with 3 elements"},
      {R"({"state":"failed"})", "missing field `bridgeId`"},
  });
}

TEST(DevicePortBridgingRecord, EveryKeyHasADefault) {
  EXPECT_EQ(codec::to_pretty(DevicePortBridging{}),
            "{\n  \"enabled\": false,\n  \"bridges\": [],\n  \"autoDisableMinutes\": 5,\n"
            "  \"keepAlive\": false\n}");
  // Since no key is required, both an empty object and an empty array give the defaults, and
  // [true] sets just the first member. Array forms nest, as ["b",1,"host"] inside bridges shows.
  // An explicit 0 for autoDisableMinutes is kept and not replaced by 5. An error inside a bridge
  // names the field without its path.
  expect_reads<DevicePortBridging>({
      {"{}", "", kDefaultBridging},
      {"[]", "", kDefaultBridging},
      {"[true]", "", R"({"enabled":true,"bridges":[],"autoDisableMinutes":5,"keepAlive":false})"},
      {R"([false,[["b",1,"host"]],0,true])", "",
       R"({"enabled":false,"bridges":[{"id":"b","port":1,"server":"host","enabled":true}],)"
       R"("autoDisableMinutes":0,"keepAlive":true})"},
      {"[true,[],5,false,1]", "invalid length 5, expected 4 elements in sequence"},
      {R"({"bridges":[{"id":"b","port":1}]})", "missing field `server`"},
      {R"({"keepAlive":true,"keepAlive":true})", "duplicate field `keepAlive`"},
      {R"("on")", "invalid type: string \"on\", expected struct DevicePortBridging"},
  });
}

TEST(ClientSentRecords, DeviceIdentityAndLauncherDraft) {
  // All three members are required, so the array form needs its full length. The unknown key x is
  // ignored and isn't written back.
  expect_reads<models::DeviceIdentity>({
      {R"({"id":"d","name":"n","platform":"android","x":1})", "",
       R"({"id":"d","name":"n","platform":"android"})"},
      {R"(["d","n","android"])", "", R"({"id":"d","name":"n","platform":"android"})"},
      {R"(["d","n"])", "invalid length 2, expected struct DeviceIdentity with 3 elements"},
      {R"({"id":"d","name":"n"})", "missing field `platform`"},
      {R"({"id":"d","name":5,"platform":"p"})", "invalid type: integer `5`, expected a string"},
  });
  // The optional id comes first, so the array form needs null in its place. In
  // ["Build","make","zsh"] the values would land on id, name and command, leaving nothing for
  // shellId, hence the length error.
  expect_reads<models::LauncherDraft>({
      {R"({"name":"Build","command":"make","shellId":"zsh"})", "",
       R"({"name":"Build","command":"make","shellId":"zsh"})"},
      {R"({"id":null,"name":"Build","command":"make","shellId":"zsh"})", "",
       R"({"name":"Build","command":"make","shellId":"zsh"})"},
      {R"({"id":"launcher-1","name":"Build","command":"make","shellId":"zsh"})", "",
       R"({"id":"launcher-1","name":"Build","command":"make","shellId":"zsh"})"},
      {R"({"name":"Build","command":"make"})", "missing field `shellId`"},
      {R"([null,"Build","make","zsh"])", "",
       R"({"name":"Build","command":"make","shellId":"zsh"})"},
      {R"(["Build","make","zsh"])",
       "invalid length 3, expected struct LauncherDraft with 4 elements"},
  });
}

TEST(ClientSentRecords, ReadFromDesktopOperationArguments) {
  // A window's arguments arrive as value trees, whose numbers may be signed
  // when the tree was built in code rather than parsed.
  using nlohmann::json;
  // json::array forces a list; a brace list made up of pairs that start with a string would become
  // an object, as the outer one here is meant to.
  auto bridging = codec::from_tree<DevicePortBridging>(
      json{{"keepAlive", true}, {"bridges", json::array({json::array({"b", 8080, "host"})})}});
  // ASSERT ends the test on failure, so the dereference below isn't reached without a value.
  ASSERT_TRUE(bridging.ok()) << bridging.error();
  // Whole-value comparison also checks what the input left out: enabled false, 5 minutes, and
  // inside the bridge no label and enabled true.
  EXPECT_EQ(*bridging,
            (DevicePortBridging{
                false, {PortBridge{"b", 8080, PortBridgeServer::host, {}, true}}, 5, true}));
  auto short_form = codec::from_tree<DevicePortBridging>(json::array({true}));
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_TRUE(short_form->enabled);
  // The literal -1 is stored as a signed integer and must fail with the same kind of range message
  // as a negative number in text.
  auto refused = codec::from_tree<DevicePortBridging>(
      json{{"bridges", json::array({json{{"id", "b"}, {"port", -1}, {"server", "host"}}})}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid value: integer `-1`, expected u16");

  auto draft =
      codec::from_tree<models::LauncherDraft>(json::array({nullptr, "Build", "make", "zsh"}));
  ASSERT_TRUE(draft.ok()) << draft.error();
  EXPECT_EQ(*draft, (models::LauncherDraft{std::nullopt, "Build", "make", "zsh"}));
  // Both command and shellId are absent; the error names command, the earlier of the two in field
  // order.
  auto incomplete = codec::from_tree<models::LauncherDraft>(json{{"name", "Build"}});
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error(), "missing field `command`");
}

TEST(ShellProfileRecord, ArgsAlwaysLauncherWhenPresent) {
  // An empty args list is written as [], unlike the device's viewingSessionIds, which is left out
  // when empty. Readers of this record can count on the key being there.
  models::ShellProfile found{"zsh", "zsh", "/bin/zsh", {}, std::nullopt};
  EXPECT_EQ(codec::to_text(found),
            R"({"id":"zsh","name":"zsh","executable":"/bin/zsh","args":[]})");
  models::ShellProfile launcher{
      "launcher-1", "Build", "/bin/zsh", {"-l"}, models::LauncherSpec{"make", "zsh"}};
  EXPECT_EQ(codec::to_text(launcher),
            R"({"id":"launcher-1","name":"Build","executable":"/bin/zsh","args":["-l"],)"
            R"("launcher":{"command":"make","shellId":"zsh"}})");
  EXPECT_EQ(codec::to_tree(launcher).dump(),
            R"({"args":["-l"],"executable":"/bin/zsh","id":"launcher-1",)"
            R"("launcher":{"command":"make","shellId":"zsh"},"name":"Build"})");
}

TEST(PairingPayloadRecord, ValueTree) {
  // Neither version nor overlay is assigned, so the 1 in the expected text is the member's default
  // and the overlay key is absent.
  models::PairingPayload p;
  p.host_id = "h";
  p.host_name = "Mac";
  p.endpoint = "ws://192.0.2.1:47831";
  p.local_endpoint = p.endpoint;
  p.pairing_token = "tok";
  p.expires_at = "E";
  p.host_key = "K";
  EXPECT_EQ(codec::to_tree(p).dump(),
            R"({"endpoint":"ws://192.0.2.1:47831","expiresAt":"E","hostId":"h","hostKey":"K",)"
            R"("hostName":"Mac","localEndpoint":"ws://192.0.2.1:47831","pairingToken":"tok",)"
            R"("version":1})");
  p.overlay = models::PairingOverlay{"e", models::OverlayRelays::public_relays()};
  // Indexing a missing key on a non-const tree inserts null, so a lost overlay would show up here
  // as the text "null" and fail the comparison.
  EXPECT_EQ(codec::to_tree(p)["overlay"].dump(),
            R"({"endpointId":"e","relays":{"mode":"public","urls":[]}})");
}

}  // namespace
