// The state file's document: its pretty form byte for byte, the reading
// defaults and rules, and round trips.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"
#include "shared/store/state.hpp"

namespace {

using store::StoredState;

// Holds the state document to an exact text by comparing what is written with literals and reading
// the same text back. fresh_fixed() gives a state with a fixed host, so its text is the same on
// each run, and full_state() builds on it. The tests then go through to_file_text and
// from_file_text in both directions, and feed the reader small documents that must pass or fail
// with a given message. A change to a key, to the order of keys or to a default has to be made in
// the literals too.
StoredState fresh_fixed() {
  StoredState state;
  state.host = {"0b0e9a4c-1f63-4d1a-9d2e-6c1b9e7a2f10", "box"};
  return state;
}

// Shows what a fresh document writes and what it omits. The three unset host secret and binding
// keys appear as null, and empty projects, projectOrder and devices appear as empty lists. The
// other unset members, such as endpointId, accountCa, launchers and windowGeometry, have no key at
// all. There is no line break after the closing brace.
const char* const fresh_text = R"({
  "host": {
    "id": "0b0e9a4c-1f63-4d1a-9d2e-6c1b9e7a2f10",
    "name": "box"
  },
  "network": {
    "hostSecret": null,
    "boundByDevice": null,
    "boundAccount": null
  },
  "projects": [],
  "projectOrder": [],
  "devices": [],
  "settings": {
    "defaultShellId": "powershell",
    "port": 47831,
    "openProjectsInNewWindows": false,
    "followWorkingDirectory": true,
    "terminalDarkSchemeId": "iterm2-dark-background",
    "terminalLightSchemeId": "iterm2-light-background",
    "terminalHighContrast": false,
    "completionNoticeThresholdMs": 60000,
    "completionNoticeEnabled": true,
    "mobileCompletionNoticeEnabled": true,
    "forwardTerminalNotices": true,
    "syncDebug": false,
    "keepDeviceAwake": false,
    "keepScreenOn": false,
    "terminalPathLinks": true,
    "confirmCloseRunning": true,
    "confirmCloseRunningMobile": true,
    "crashReports": true
  },
  "desktopPrefs": {
    "migrated": false
  }
})";

// A document with every member present.
StoredState full_state() {
  // bound_by_device and bound_account keep their unset values from the fresh state, so the full
  // text shows them as null.
  StoredState state = fresh_fixed();
  state.network.endpoint_id = std::string(64, 'a');
  // The unset last member of the relays is left out of the text; only the mode and the urls are
  // written.
  state.network.custom_relays =
      models::OverlayRelays{"custom", {"https://relay.example"}, std::nullopt};
  state.network.host_secret = "secret";
  // Two unset members, two outcomes: the name is written as null, while the last one gets no key.
  state.network.account_devices.push_back(
      models::AccountDevice{"d1", std::nullopt, "ios", 5, true, false, true, std::nullopt});
  state.network.departing_devices = {"d9"};
  state.network.refused_push_grants = {std::string(64, 'f')};
  state.network.reported_host_name = "box";
  state.network.pending_unbind = "acct";
  // The trailing false has no key in the text either; a project is written with id, name, path,
  // persistent and createdAt.
  state.projects.push_back(
      models::Project{"p1", "Proj", "/home/ann/proj", true, "2026-01-01T00:00:00Z", false});
  // "tmp" names no saved project. The order is written and read back as it stands, without being
  // matched against the projects.
  state.project_order = {"p1", "tmp"};
  // Port bridging is not set here, so the text shows its defaults: disabled, no bridges, five
  // minutes and no keep-alive.
  store::StoredDevice device;
  device.device.id = "phone";
  device.device.name = "Phone";
  device.device.platform = "ios";
  device.device.added_at = "2026-01-01T00:00:00+00:00";
  device.device.last_seen_at = "2026-01-02T00:00:00+00:00";
  device.device.key_fingerprint = "SHA256:abc";
  device.public_key = "ssh-ed25519 AAAA";
  device.push_token = "tok";
  device.push_token_updated_at = "2026-01-03T00:00:00+00:00";
  device.account = "acct";
  state.devices.push_back(device);
  state.account_ca =
      store::StoredAccountCa{"ssh-ed25519 CA", "SHA256:ca", "2026-01-01T00:00:00+00:00", "phone"};
  // A refusal is written only when it is true; the fresh text has no such key.
  state.account_ca_refused = true;
  state.refused_certificates = {"other"};
  state.settings.port = 50000;
  state.launchers.push_back(store::Launcher{"launcher-1", "Logs", "tail -f log", "bash"});
  state.desktop_prefs.theme = "dark";
  state.desktop_prefs.zoom = 120;
  // The keys are given as b, a and come out as a, b, because nlohmann::json keeps object keys
  // sorted. The inner braces make an array and not an object, since their first element is not a
  // string.
  state.desktop_prefs.split = nlohmann::json{{"b", 1}, {"a", {true, nullptr}}};
  state.desktop_prefs.migrated = true;
  // The whole numbers given here are written as 1.0, 2.0, 1320.0 and 820.0, because the geometry
  // is held as floating point.
  state.window_geometry = store::WindowGeometry{1, 2, 1320, 820, true};
  return state;
}

TEST(StateFile, FreshDocumentIsWrittenExactly) {
  EXPECT_EQ(store::to_file_text(fresh_fixed()), fresh_text);
  // Reads from the literal, not from text just written, so an error that writing and reading share
  // cannot cancel itself out.
  auto back = store::from_file_text(fresh_text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, fresh_fixed());
}

// full_state() as the file holds it: every nested record in its pretty form,
// null where a key is written as null, the split's keys in order, geometry
// numbers as floats.
const char* const full_text = R"({
  "host": {
    "id": "0b0e9a4c-1f63-4d1a-9d2e-6c1b9e7a2f10",
    "name": "box"
  },
  "network": {
    "endpointId": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "customRelays": {
      "mode": "custom",
      "urls": [
        "https://relay.example"
      ]
    },
    "hostSecret": "secret",
    "boundByDevice": null,
    "boundAccount": null,
    "accountDevices": [
      {
        "deviceId": "d1",
        "name": null,
        "platform": "ios",
        "lastSeenAt": 5,
        "pairedHere": true,
        "enrolledHere": false,
        "reachableHere": true
      }
    ],
    "departingDevices": [
      "d9"
    ],
    "refusedPushGrants": [
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    ],
    "reportedHostName": "box",
    "pendingUnbind": "acct"
  },
  "projects": [
    {
      "id": "p1",
      "name": "Proj",
      "path": "/home/ann/proj",
      "persistent": true,
      "createdAt": "2026-01-01T00:00:00Z"
    }
  ],
  "projectOrder": [
    "p1",
    "tmp"
  ],
  "devices": [
    {
      "id": "phone",
      "name": "Phone",
      "platform": "ios",
      "addedAt": "2026-01-01T00:00:00+00:00",
      "lastSeenAt": "2026-01-02T00:00:00+00:00",
      "online": false,
      "portBridging": {
        "enabled": false,
        "bridges": [],
        "autoDisableMinutes": 5,
        "keepAlive": false
      },
      "keyFingerprint": "SHA256:abc",
      "publicKey": "ssh-ed25519 AAAA",
      "pushToken": "tok",
      "pushTokenUpdatedAt": "2026-01-03T00:00:00+00:00",
      "account": "acct"
    }
  ],
  "accountCa": {
    "publicKey": "ssh-ed25519 CA",
    "fingerprint": "SHA256:ca",
    "installedAt": "2026-01-01T00:00:00+00:00",
    "installedBy": "phone"
  },
  "accountCaRefused": true,
  "refusedCertificates": [
    "other"
  ],
  "settings": {
    "defaultShellId": "powershell",
    "port": 50000,
    "openProjectsInNewWindows": false,
    "followWorkingDirectory": true,
    "terminalDarkSchemeId": "iterm2-dark-background",
    "terminalLightSchemeId": "iterm2-light-background",
    "terminalHighContrast": false,
    "completionNoticeThresholdMs": 60000,
    "completionNoticeEnabled": true,
    "mobileCompletionNoticeEnabled": true,
    "forwardTerminalNotices": true,
    "syncDebug": false,
    "keepDeviceAwake": false,
    "keepScreenOn": false,
    "terminalPathLinks": true,
    "confirmCloseRunning": true,
    "confirmCloseRunningMobile": true,
    "crashReports": true
  },
  "launchers": [
    {
      "id": "launcher-1",
      "name": "Logs",
      "command": "tail -f log",
      "shellId": "bash"
    }
  ],
  "desktopPrefs": {
    "theme": "dark",
    "zoom": 120,
    "split": {
      "a": [
        true,
        null
      ],
      "b": 1
    },
    "migrated": true
  },
  "windowGeometry": {
    "x": 1.0,
    "y": 2.0,
    "width": 1320.0,
    "height": 820.0,
    "maximized": true
  }
})";

TEST(StateFile, FullDocumentIsWrittenExactlyAndRoundTripsUnchanged) {
  const StoredState state = full_state();
  const std::string text = store::to_file_text(state);
  EXPECT_EQ(text, full_text);
  auto back = store::from_file_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, state);
  // Writing the state that was read must give the same bytes, so loading and saving a file without
  // a change leaves its text alone.
  EXPECT_EQ(store::to_file_text(*back), text);
}

TEST(StateFile, DeviceKeysFollowTheFlattenedRecord) {
  StoredState state = full_state();
  // codec::to_text gives the compact form. The inner device record's members stand at the top
  // level with no "device" key around them, and the stored members, from publicKey on, come after
  // them.
  const std::string text = codec::to_text(state.devices[0]);
  EXPECT_EQ(
      text,
      R"({"id":"phone","name":"Phone","platform":"ios","addedAt":"2026-01-01T00:00:00+00:00",)"
      R"("lastSeenAt":"2026-01-02T00:00:00+00:00","online":false,"portBridging":{"enabled":false,)"
      R"("bridges":[],"autoDisableMinutes":5,"keepAlive":false},"keyFingerprint":"SHA256:abc",)"
      R"("publicKey":"ssh-ed25519 AAAA","pushToken":"tok",)"
      R"("pushTokenUpdatedAt":"2026-01-03T00:00:00+00:00","account":"acct"})");
}

TEST(StateFile, SmallestDocumentTakesEveryDefault) {
  // Only the host's id and name and the settings' shell and port are given. An unknown key is
  // accepted on reading.
  auto state = store::from_file_text(
      R"({"host":{"id":"h","name":"n"},"settings":{"defaultShellId":"bash","port":1},"extra":[1]})");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->settings.default_shell_id, "bash");
  EXPECT_EQ(state->settings.port, 1);
  EXPECT_TRUE(state->settings.crash_reports);
  EXPECT_EQ(state->settings.completion_notice_threshold_ms, 60000u);
  EXPECT_EQ(state->settings.terminal_dark_scheme_id, "iterm2-dark-background");
  EXPECT_FALSE(state->desktop_prefs.migrated);
  EXPECT_FALSE(state->account_ca);
  EXPECT_TRUE(state->refused_certificates.empty());
  // The unknown key is gone at the next write; the three authority keys are
  // not added.
  const std::string text = store::to_file_text(*state);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // This search also rules out accountCaRefused, since that key begins with the same letters.
  EXPECT_EQ(text.find("accountCa"), std::string::npos);
  EXPECT_EQ(text.find("refusedCertificates"), std::string::npos);
  EXPECT_EQ(text.find("launchers"), std::string::npos);
  EXPECT_EQ(text.find("windowGeometry"), std::string::npos);
}

TEST(StateFile, ReadingRulesAndRefusals) {
  // host and settings are the two members a document must have. The cases combine these valid
  // pieces so that each failing text has one thing wrong with it.
  const std::string host = R"("host":{"id":"h","name":"n"})";
  const std::string settings = R"("settings":{"defaultShellId":"bash","port":1})";
  // A repeated key is refused even when both values are the same, and port 65536 is one more than
  // 16 bits hold. An unknown key inside a device is accepted. The trailing x stands at column 78:
  // 1 for the brace, 28 for the host, 1 for the comma, 45 for the settings, 1 for the closing
  // brace, then a blank and the x.
  struct Case {
    std::string text;
    const char* error;  // empty: reads
  } cases[] = {
      {"{" + settings + "}", "missing field `host`"},
      {"{" + host + "}", "missing field `settings`"},
      {"{" + host + "," + settings + R"(,"devices":[],"devices":[]})", "duplicate field `devices`"},
      {"{" + host + R"(,"settings":{"defaultShellId":"bash"}})", "missing field `port`"},
      {"{" + host + R"(,"settings":{"defaultShellId":"bash","port":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {"{" + host + "," + settings + R"(,"launchers":[{"id":"l","name":"n","command":"c"}]})",
       "missing field `shellId`"},
      {"{" + host + "," + settings + R"(,"accountCa":["k","f","t"]})",
       "invalid length 3, expected struct StoredAccountCa with 4 elements"},
      {"{" + host + "," + settings + R"(,"accountCa":["k","f","t","d"]})", ""},
      {"{" + host + "," + settings + R"(,"accountCa":null,"windowGeometry":null,"network":{}})",
       ""},
      {"{" + host + "," + settings +
           R"(,"devices":[{"id":"d","name":"n","platform":"p","addedAt":"a","lastSeenAt":"b","x":1}]})",
       ""},
      {"{" + host + "," + settings + R"(,"devices":[["d","n","p","a","b"]]})",
       "invalid type: sequence, expected struct StoredDevice"},
      {"{" + host + "," + settings +
           R"(,"devices":[{"id":"d","name":"n","platform":"p","addedAt":"a"}]})",
       "missing field `lastSeenAt`"},
      {"{" + host + "," + settings + "} x", "trailing characters at line 1 column 78"},
      {"[1]", "invalid type: integer `1`, expected struct StoredHost"},
      {R"([{"id":"h","name":"n"}])",
       "invalid length 8, expected struct StoredState with 12 elements"},
      {R"([["h","n"],{},[],[],[],null,false,[],["bash",1]])", ""},
      {R"([["h","n"],{},[],[],[],null,false,[],["bash",1],[],{},null,1])",
       "invalid length 13, expected 12 elements in sequence"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[\"h\"]", "invalid type: string \"h\", expected struct StoredHost"},
  };
  // Arrays are read by position, with settings at index 8. An array holding only a host therefore
  // reports length 8, the place of the first required member it lacks, though it has one element.
  // Nine elements are enough, as the last three have defaults, and thirteen are one too many. The
  // account CA can be read from an array of four, but a device cannot, because its record is
  // flattened and is read by key.
  for (const Case& c : cases) {
    auto result = store::from_file_text(c.text);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(result.ok()) << c.text << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      // The whole message is compared, so a change in wording or in a reported column fails here
      // too.
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
}

// A device entry with no publicKey is kept, with an empty key, instead of making the whole
// document unreadable.
TEST(StateFile, DeviceWithoutKeyReadsEmptyAndDropsUnknownKeys) {
  auto state = store::from_file_text(
      R"({"host":{"id":"h","name":"n"},"settings":{"defaultShellId":"b","port":1},)"
      R"("devices":[{"id":"d","name":"n","platform":"p","addedAt":"a","lastSeenAt":"b","pushToken":"t","mystery":2}]})");
  ASSERT_TRUE(state.ok()) << state.error();
  // An ASSERT, because the lines below index the first device and would go out of bounds on an
  // empty list.
  ASSERT_EQ(state->devices.size(), 1u);
  EXPECT_EQ(state->devices[0].public_key, "");
  EXPECT_EQ(state->devices[0].push_token, "t");
  // Writing back drops the unknown key and does not add a key for the grant, which was not set.
  const std::string text = store::to_file_text(*state);
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  EXPECT_EQ(text.find("pushGrant"), std::string::npos);
}

}  // namespace
