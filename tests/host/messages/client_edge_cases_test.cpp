// The envelope and the particular cases of single kinds: what the reader must
// accept, what it must refuse, and with which error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/messages/client_message.hpp"

namespace client_edge_cases_test {
namespace {

// Feeds raw message text to read_client_message and mostly compares one string per case. outcome
// turns a read into either the message written back by the codec or the reader's error behind a
// prefix, and expect_all runs a table of such pairs. The tables go from the envelope, meaning the
// type tag, the object and array shapes and the JSON text, to the members of groups of kinds. The
// tests after them look into the read value itself, for defaults, list length and raw bytes, or
// probe the nesting limit.
struct Case {
  // Views are enough because the tables are made of string literals, which live as long as the
  // program. A view made from a plain literal stops at the first zero byte, so an input holding
  // one would need an explicit length.
  std::string_view text;
  // What the message reads to, written back by the codec; or, when it starts
  // with "error: ", the reading error that refuses it.
  std::string_view expected;
};

// Writing the message back shows what the reader dropped or filled in. A session.input without
// paste returns with "paste":false, an optional member given as null is gone, and unknown keys do
// not come back.
std::string outcome(std::string_view text) {
  auto message = messages::read_client_message(text);
  // The prefix keeps refusals apart from accepted messages, whose text begins with a brace.
  if (!message.ok()) return "error: " + message.error();
  // Input in the array shape comes back as an object too: ["push.token","r","fcm",null] gives
  // type, requestId and provider. Expected texts are therefore objects whichever shape was read.
  return codec::to_text(*message);
}

void expect_all(std::initializer_list<Case> cases) {
  // EXPECT_EQ lets the rest of the table run after a mismatch. The input is printed because a
  // failure is reported at this same place for every case.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Columns count from 1. In {"type":"snapshot.request","requestId":"r"}x the object takes 43 bytes,
// so the stray x is column 44; a text cut short gives its last byte, 13 for {"type":"ping. Lengths
// in array errors leave out the tag: ["ping",null] has length 1, not 2. Tag faults win over member
// faults: with requestId 5 and a second type, the duplicate is reported. The long list of names is
// part of the error and stands here twice, so a new kind has to be added to both copies, in the
// reader's order.
TEST(ClientMessageRead, Envelope) {
  // clang-format off
  expect_all({
    // "ping" takes no members in the object shape and nothing after the tag in an array.
    Case{R"({"type":"ping","requestId":"r","more":[1,[2,{"x":[]}]]})", R"({"type":"ping"})"},
    Case{R"(["ping",null])", "error: invalid length 1, expected 0 elements in sequence"},
    // The kind selects by the exact type text only.
    Case{R"({"type":"SnapshotRequest","requestId":"r"})",
         "error: unknown variant `SnapshotRequest`, expected one of `pair`, `auth`, `device.account`, "
         "`device.unpair`, `account-ca.set`, `account-ca.clear`, `host.bind.request`, `snapshot.request`, "
         "`project.create`, `project.rename`, `project.remove`, `project.persistence`, `project.reorder`, "
         "`project.restoreFolder`, `directory.list`, `files.list`, `files.exists`, `files.createFolder`, "
         "`files.rename`, `files.delete`, `files.copy`, `files.move`, `terminal.openAtPath`, "
         "`session.create`, `session.close`, `session.rename`, `session.reorder`, `session.attach`, "
         "`session.history`, `session.detach`, `session.input`, `session.resize`, `session.viewed`, "
         "`session.viewport.release`, `ping`, `debug.diagnostics`, `shell.default`, `launcher.save`, "
         "`launcher.delete`, `terminal.theme`, `notice.threshold`, `notice.enabled`, `notice.terminal`, "
         "`power.keepDeviceAwake`, `power.keepScreenOn`, `terminal.pathLinks`, `session.confirmClose`, "
         "`session.processes`, `bridge.set`, `bridge.reload`, `bridge.status`, `notice.ack`, `push.token`"},
    Case{R"({"type":8})", "error: invalid type: integer `8`, expected variant identifier"},
    Case{R"({"type":null,"requestId":"r"})", "error: invalid type: null, expected variant identifier"},
    Case{R"([8,"r"])", "error: invalid type: integer `8`, expected variant identifier"},
    // Escapes are decoded before the tag is compared.
    Case{R"({"type":"snapshot\u002erequest","requestId":"r"})", R"({"type":"snapshot.request","requestId":"r"})"},
    Case{R"({"type":"snapshot.request ","requestId":"r"})",
         "error: unknown variant `snapshot.request `, expected one of `pair`, `auth`, `device.account`, "
         "`device.unpair`, `account-ca.set`, `account-ca.clear`, `host.bind.request`, `snapshot.request`, "
         "`project.create`, `project.rename`, `project.remove`, `project.persistence`, `project.reorder`, "
         "`project.restoreFolder`, `directory.list`, `files.list`, `files.exists`, `files.createFolder`, "
         "`files.rename`, `files.delete`, `files.copy`, `files.move`, `terminal.openAtPath`, "
         "`session.create`, `session.close`, `session.rename`, `session.reorder`, `session.attach`, "
         "`session.history`, `session.detach`, `session.input`, `session.resize`, `session.viewed`, "
         "`session.viewport.release`, `ping`, `debug.diagnostics`, `shell.default`, `launcher.save`, "
         "`launcher.delete`, `terminal.theme`, `notice.threshold`, `notice.enabled`, `notice.terminal`, "
         "`power.keepDeviceAwake`, `power.keepScreenOn`, `terminal.pathLinks`, `session.confirmClose`, "
         "`session.processes`, `bridge.set`, `bridge.reload`, `bridge.status`, `notice.ack`, `push.token`"},
    // A second tag is refused wherever it stands, before any field is read.
    Case{R"({"requestId":"r","type":"snapshot.request","x":1,"type":"snapshot.request"})", "error: duplicate field `type`"},
    Case{R"({"type":"snapshot.request","requestId":5,"type":"ping"})", "error: duplicate field `type`"},
    Case{R"({"requestId":"r"})", "error: missing field `type`"},
    Case{"{}", "error: missing field `type`"},
    Case{"[]", "error: missing field `type`"},
    Case{"[ ]", "error: missing field `type`"},
    // Neither an object nor an array.
    Case{"5", "error: invalid type: integer `5`, expected internally tagged enum ClientMessage"},
    Case{R"("ping")", "error: invalid type: string \"ping\", expected internally tagged enum ClientMessage"},
    Case{"true", "error: invalid type: boolean `true`, expected internally tagged enum ClientMessage"},
    Case{"null", "error: invalid type: null, expected internally tagged enum ClientMessage"},
    Case{"-2.5", "error: invalid type: floating point `-2.5`, expected internally tagged enum ClientMessage"},
    Case{"", "error: EOF while parsing a value at line 1 column 0"},
    Case{" \t\r\n", "error: EOF while parsing a value at line 2 column 0"},
    // requestId is a text, any text.
    Case{R"({"type":"snapshot.request","requestId":null})", "error: invalid type: null, expected a string"},
    Case{R"({"type":"snapshot.request","requestId":8})", "error: invalid type: integer `8`, expected a string"},
    Case{R"({"type":"snapshot.request","requestId":""})", R"({"type":"snapshot.request","requestId":""})"},
    Case{R"(["snapshot.request","r",null])", "error: invalid length 2, expected 1 element in sequence"},
    Case{R"(["snapshot.request"])",
         "error: invalid length 0, expected struct variant ClientMessage::SnapshotRequest with 1 element"},
    // White space around the message is fine; anything else after it is not.
    Case{" \n{\"type\":\"snapshot.request\",\"requestId\":\"r\"}\r\n\t ", R"({"type":"snapshot.request","requestId":"r"})"},
    Case{R"({"type":"snapshot.request","requestId":"r"}x)", "error: trailing characters at line 1 column 44"},
    Case{R"({"type":"snapshot.request","requestId":"r"}{})", "error: trailing characters at line 1 column 44"},
    Case{R"({"type":"ping"} 0)", "error: trailing characters at line 1 column 17"},
    // Faults of the JSON text itself.
    Case{R"({"type":"ping",})", "error: trailing comma at line 1 column 16"},
    Case{R"({"type" "ping"})", "error: expected `:` at line 1 column 9"},
    Case{R"({"type":"ping" "requestId":"r"})", "error: expected `,` or `}` at line 1 column 16"},
    Case{R"({"type":"pi\xg"})", "error: invalid escape at line 1 column 13"},
    Case{R"({"type":"ping)", "error: EOF while parsing a string at line 1 column 13"},
    Case{"{\"type\":\"ping\",\"x\":\"\xC3\x28\"}", "error: invalid unicode code point at line 1 column 21"},
    Case{R"(["ping",])", "error: trailing comma at line 1 column 9"}});
  // clang-format on
}

// Array members are filled by position, and the reported length is the index of the first member
// that is neither given nor has a default. With only "r" given, push.token lets provider fall back
// to an empty text and then misses token at index 2, hence length 2, the same as when "fcm" is
// given. sealKey may be left off the end, but token must be there, if only as null. A device given
// as an array is counted the same way. debug.diagnostics keeps no requestId, so one that is sent
// is dropped.
TEST(ClientMessageRead, ConnectionKinds) {
  // clang-format off
  expect_all({
    Case{R"({"type":"pair","requestId":"r","token":"t","device":{"id":"d","name":"n","platform":"ios"},"account":null})",
         R"({"type":"pair","requestId":"r","token":"t","device":{"id":"d","name":"n","platform":"ios"}})"},
    Case{R"({"type":"pair","requestId":"r","token":"t"})", "error: missing field `device`"},
    Case{R"(["pair","r","t"])", "error: invalid length 2, expected struct variant ClientMessage::Pair with 4 elements"},
    Case{R"(["pair","r"])", "error: invalid length 1, expected struct variant ClientMessage::Pair with 4 elements"},
    Case{R"({"type":"pair","requestId":"r","token":"t","device":{"id":"d","name":"n"}})", "error: missing field `platform`"},
    Case{R"({"type":"pair","requestId":"r","token":"t","device":["d","n"]})",
         "error: invalid length 2, expected struct DeviceIdentity with 3 elements"},
    Case{R"(["auth","r",null,null,null])", R"({"type":"auth","requestId":"r"})"},
    Case{R"({"type":"push.token","requestId":"r","token":null})", R"({"type":"push.token","requestId":"r","provider":""})"},
    Case{R"(["push.token","r"])", "error: invalid length 2, expected struct variant ClientMessage::PushToken with 5 elements"},
    Case{R"(["push.token","r","fcm"])", "error: invalid length 2, expected struct variant ClientMessage::PushToken with 5 elements"},
    Case{R"(["push.token","r","fcm",null])", R"({"type":"push.token","requestId":"r","provider":"fcm"})"},
    Case{R"(["push.token","r","fcm","tk","key"])",
         R"({"type":"push.token","requestId":"r","provider":"fcm","token":"tk","sealKey":"key"})"},
    Case{R"({"type":"debug.diagnostics","requestId":"r","message":"hi"})", R"({"type":"debug.diagnostics","message":"hi"})"},
    Case{R"({"type":"account-ca.set","requestId":"r","publicKey":25519})",
         "error: invalid type: integer `25519`, expected a string"}});
  // clang-format on
}

// Sizes are u16: 0 and 65535 pass, 65536 and -1 are an invalid value, while "80" and 80.0 are an
// invalid type, since nothing is converted. Booleans are as strict and refuse "true" and 1. An
// optional member may be null, but in the array shape its place must still be filled:
// ["directory.list","r"] fails with length 1. The last two cases fix the order of checks:
// files.rename lacks requestId as well, yet the repeated path, or its bad value 1, is reported
// first.
TEST(ClientMessageRead, ProjectKinds) {
  // clang-format off
  expect_all({
    Case{R"({"type":"directory.list","requestId":"r","path":null})", R"({"type":"directory.list","requestId":"r"})"},
    Case{R"(["directory.list","r"])", "error: invalid length 1, expected struct variant ClientMessage::DirectoryList with 2 elements"},
    Case{R"(["files.list","r"])", "error: invalid length 1, expected struct variant ClientMessage::FilesList with 2 elements"},
    Case{R"(["terminal.openAtPath","r","/p",null,120])",
         R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","cols":120})"},
    Case{R"(["terminal.openAtPath","r","/p"])",
         "error: invalid length 2, expected struct variant ClientMessage::TerminalOpenAtPath with 5 elements"},
    Case{R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","cols":0,"rows":65535})",
         R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","cols":0,"rows":65535})"},
    Case{R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","cols":65536})",
         "error: invalid value: integer `65536`, expected u16"},
    Case{R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","rows":-1})",
         "error: invalid value: integer `-1`, expected u16"},
    Case{R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","cols":"80"})",
         "error: invalid type: string \"80\", expected u16"},
    Case{R"({"type":"terminal.openAtPath","requestId":"r","path":"/p","cols":80.0})",
         "error: invalid type: floating point `80.0`, expected u16"},
    Case{R"({"type":"project.persistence","requestId":"r","projectId":"p","persistent":"true"})",
         "error: invalid type: string \"true\", expected a boolean"},
    Case{R"({"type":"project.persistence","requestId":"r","projectId":"p","persistent":1})",
         "error: invalid type: integer `1`, expected a boolean"},
    Case{R"({"type":"files.copy","requestId":"r","paths":[],"destinationDir":"/b","dirPath":"/a"})",
         R"({"type":"files.copy","requestId":"r","paths":[],"destinationDir":"/b","dirPath":"/a"})"},
    Case{R"({"type":"files.exists","requestId":"r","paths":[]})", R"({"type":"files.exists","requestId":"r","paths":[]})"},
    Case{R"({"type":"files.exists","requestId":"r","paths":["/a",null]})", "error: invalid type: null, expected a string"},
    // Keys match byte for byte: a capital P is another, unknown, key.
    Case{R"({"type":"project.rename","requestId":"r","ProjectId":"p","name":"n"})", "error: missing field `projectId`"},
    Case{R"({"type":"project.rename","requestId":"r","projectId":"p","projectId":"p","name":"n"})",
         "error: duplicate field `projectId`"},
    // Faults are met in member order: a repetition before a missing field,
    // a bad value before a later repetition.
    Case{R"({"type":"files.rename","path":"a","path":"a"})", "error: duplicate field `path`"},
    Case{R"({"type":"files.rename","path":1,"path":"a"})", "error: invalid type: integer `1`, expected a string"}});
  // clang-format on
}

// Optional members such as shellId, fromStream and fromOffset take null and vanish from the
// output. Members with a default, such as claim, may be left out and come back as false, but null
// is refused; target in session.confirmClose follows the same rule. 18446744073709551616 is 2 to
// the power 64, one past the largest u64, and is read as a floating point number, so the error
// names the type and not the value. session_id is just an unknown key: it neither fills sessionId
// nor counts as a repetition of it.
TEST(ClientMessageRead, SessionKinds) {
  // clang-format off
  expect_all({
    Case{R"({"type":"session.close","requestId":"r","sessionId":"s","title":"x"})",
         R"({"type":"session.close","requestId":"r","sessionId":"s"})"},
    Case{R"({"type":"session.close","requestId":"r","sessionId":"s","sessionId":"s"})", "error: duplicate field `sessionId`"},
    Case{R"({"type":"session.create","requestId":"r","projectId":"p","cols":120})",
         R"({"type":"session.create","requestId":"r","projectId":"p","cols":120})"},
    Case{R"({"type":"session.attach","requestId":"r","sessionId":"s","cols":80})", "error: missing field `rows`"},
    Case{R"({"type":"session.input","sessionId":"s","data":"x"})",
         R"({"type":"session.input","sessionId":"s","data":"x","paste":false})"},
    Case{R"(["session.input","s"])", "error: invalid length 1, expected struct variant ClientMessage::SessionInput with 5 elements"},
    Case{R"(["session.resize","s",80])", "error: invalid length 2, expected struct variant ClientMessage::SessionResize with 4 elements"},
    Case{R"({"type":"session.resize","sessionId":"s","cols":65536,"rows":1})", "error: invalid value: integer `65536`, expected u16"},
    Case{R"({"type":"session.resize","sessionId":"s","cols":-1,"rows":1})", "error: invalid value: integer `-1`, expected u16"},
    Case{R"({"type":"session.resize","sessionId":"s","cols":0,"rows":0})",
         R"({"type":"session.resize","sessionId":"s","cols":0,"rows":0,"claim":false})"},
    Case{R"({"type":"session.resize","sessionId":"s","cols":1,"rows":1,"claim":null})", "error: invalid type: null, expected a boolean"},
    Case{R"({"type":"session.confirmClose","requestId":"r","target":null,"enabled":true})", "error: invalid type: null, expected a string"},
    Case{R"({"type":"session.create","requestId":"r","projectId":"p","shellId":null})",
         R"({"type":"session.create","requestId":"r","projectId":"p"})"},
    Case{R"({"type":"session.attach","requestId":"r","sessionId":"s","cols":1,"rows":1,"fromStream":null,"fromOffset":null})",
         R"({"type":"session.attach","requestId":"r","sessionId":"s","cols":1,"rows":1,"claim":false,"historyTail":false})"},
    Case{R"({"type":"session.attach","requestId":"r","sessionId":"s","cols":1,"rows":1,"fromOffset":18446744073709551616})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
    // The reader takes any target; the host refuses the ones it does not know.
    Case{R"({"type":"session.confirmClose","requestId":"r","target":"tablet","enabled":false})",
         R"({"type":"session.confirmClose","requestId":"r","target":"tablet","enabled":false})"},
    Case{R"(["session.confirmClose","r"])",
         "error: invalid length 2, expected struct variant ClientMessage::SessionConfirmClose with 3 elements"},
    Case{R"(["session.confirmClose","r","desktop"])",
         "error: invalid length 2, expected struct variant ClientMessage::SessionConfirmClose with 3 elements"},
    Case{R"({"type":"session.reorder","requestId":"r","projectId":"p","sessionIds":[]})",
         R"({"type":"session.reorder","requestId":"r","projectId":"p","sessionIds":[]})"},
    Case{R"({"type":"session.input","session_id":"s","sessionId":"s","data":""})",
         R"({"type":"session.input","sessionId":"s","data":"","paste":false})"}});
  // clang-format on
}

// Defaults seen here are keepAlive false, autoDisableMinutes 5 and, for a single bridge, enabled
// true. A given 0 stays 0, so zero must not be treated as absent. Integers are judged by how they
// are written: 6.5e3 equals 6500 and still fails. Names from a fixed set match by exact case, so
// Host and Active are refused, but the notice target is free text and Desktop passes. A launcher's
// id may be null and is then left out when written back, while its shellId is required.
TEST(ClientMessageRead, SettingsKinds) {
  // clang-format off
  expect_all({
    Case{R"({"type":"terminal.theme","requestId":"r","darkSchemeId":"a","lightSchemeId":"b","highContrast":null})",
         R"({"type":"terminal.theme","requestId":"r","darkSchemeId":"a","lightSchemeId":"b"})"},
    Case{R"({"type":"terminal.theme","requestId":"r","darkSchemeId":"a","lightSchemeId":"b","highContrast":1})",
         "error: invalid type: integer `1`, expected a boolean"},
    Case{R"(["terminal.theme","r","a"])",
         "error: invalid length 2, expected struct variant ClientMessage::TerminalTheme with 4 elements"},
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[],"autoDisableMinutes":7})",
         R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[],"autoDisableMinutes":7,"keepAlive":false})"},
    Case{R"(["bridge.set","r",true,[],0])",
         R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[],"autoDisableMinutes":0,"keepAlive":false})"},
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[],"autoDisableMinutes":-1})",
         "error: invalid value: integer `-1`, expected u32"},
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[],"autoDisableMinutes":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
    Case{R"({"type":"bridge.set","requestId":"r","bridges":[]})", "error: missing field `enabled`"},
    Case{R"(["bridge.set","r",true])", "error: invalid length 2, expected struct variant ClientMessage::BridgeSet with 5 elements"},
    // The bridges are read by their own rules.
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[{"id":"b","port":22,"server":"client"}]})",
         R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[{"id":"b","port":22,"server":"client","enabled":true}],"autoDisableMinutes":5,"keepAlive":false})"},
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[{"id":"b","port":22,"server":"Host"}]})",
         "error: unknown variant `Host`, expected `host` or `client`"},
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[{"id":"b","port":65536,"server":"host"}]})",
         "error: invalid value: integer `65536`, expected u16"},
    Case{R"({"type":"bridge.set","requestId":"r","enabled":true,"bridges":[["b",22]]})",
         "error: invalid length 2, expected struct PortBridge with 5 elements"},
    Case{R"({"type":"bridge.status","requestId":"r","statuses":[{"bridgeId":"b","state":"active"}]})",
         R"({"type":"bridge.status","statuses":[{"bridgeId":"b","state":"active"}]})"},
    Case{R"({"type":"bridge.status","requestId":"r"})", "error: missing field `statuses`"},
    Case{R"({"type":"bridge.status","statuses":[{"bridgeId":"b","state":"Active"}]})",
         "error: unknown variant `Active`, expected one of `active`, `pending`, `conflict`, `failed`, `disabled`, `offline`"},
    Case{R"({"type":"notice.threshold","requestId":"r","thresholdMs":6500})",
         R"({"type":"notice.threshold","requestId":"r","thresholdMs":6500})"},
    Case{R"({"type":"notice.threshold","requestId":"r","thresholdMs":6500.5})",
         "error: invalid type: floating point `6500.5`, expected u64"},
    Case{R"({"type":"notice.threshold","requestId":"r","thresholdMs":6.5e3})",
         "error: invalid type: floating point `6500.0`, expected u64"},
    Case{R"({"type":"notice.enabled","requestId":"r","target":"Desktop","enabled":true})",
         R"({"type":"notice.enabled","requestId":"r","target":"Desktop","enabled":true})"},
    Case{R"({"type":"notice.terminal","requestId":"a","enabled":true,"requestId":"a"})", "error: duplicate field `requestId`"},
    Case{R"({"type":"notice.ack","requestId":"r","noticeIds":[]})", R"({"type":"notice.ack","requestId":"r","noticeIds":[]})"},
    Case{R"({"type":"launcher.save","requestId":"r","launcher":{"id":null,"name":"n","command":"c","shellId":"s"}})",
         R"({"type":"launcher.save","requestId":"r","launcher":{"name":"n","command":"c","shellId":"s"}})"},
    Case{R"({"type":"launcher.save","requestId":"r","launcher":{"name":"n","command":"c"}})", "error: missing field `shellId`"}});
  // clang-format on
}

TEST(ClientMessageRead, ConfirmCloseTargetDefaultsToTheDesktop) {
  // Pins the default itself; the comparison below would hold for whatever value the function
  // returned.
  EXPECT_EQ(messages::default_close_confirm_target(), "desktop");
  auto message = messages::read_client_message(
      R"({"type":"session.confirmClose","requestId":"r","enabled":true})");
  ASSERT_TRUE(message.ok());
  // std::get throws when the message is of another kind, so this checks the kind the tag selected
  // as well.
  EXPECT_EQ(std::get<messages::client::SessionConfirmClose>(*message).target,
            messages::default_close_confirm_target());
}

// With the tag last, the reader meets requestId before it knows which members the kind has, and
// must not lose it.
TEST(ClientMessageRead, SnapshotRequestIsTheSameWhicheverMemberComesFirst) {
  for (std::string_view text :
       {R"({"type":"snapshot.request","requestId":"r9"})",
        R"({"requestId":"r9","type":"snapshot.request"})", R"(["snapshot.request","r9"])"}) {
    auto message = messages::read_client_message(text);
    // ASSERT ends the test here, because the next line needs a message to look into.
    ASSERT_TRUE(message.ok()) << text;
    EXPECT_EQ(std::get<messages::client::SnapshotRequest>(*message).request_id, "r9");
  }
}

TEST(ClientMessageRead, ListsAreReadWhole) {
  // The host tests only the first 256 paths; the reader keeps them all.
  std::string text = R"({"type":"files.exists","requestId":"r","paths":[)";
  // The comma goes before each path but the first, since a trailing one is refused. The list runs
  // from "/p0" to "/p299".
  for (int i = 0; i < 300; ++i) text += (i ? ",\"/p" : "\"/p") + std::to_string(i) + "\"";
  text += "]}";
  auto message = messages::read_client_message(text);
  ASSERT_TRUE(message.ok()) << message.error();
  const auto& paths = std::get<messages::client::FilesExists>(*message).paths;
  // ASSERT, because back() on an empty list is undefined. 300 lies above 256, so a reader that cut
  // the list at the host's limit would fail here.
  ASSERT_EQ(paths.size(), 300u);
  EXPECT_EQ(paths.back(), "/p299");
}

// Pins both sides of the limit. Levels count even inside a member whose value is thrown away.
TEST(ClientMessageRead, NestingStopsAt127Levels) {
  // The message's own object is the first level; the rest is an ignored member.
  auto nested = [](int levels) {
    // One bracket fewer than levels, because the object is a level itself: nested(127) holds 126
    // arrays. levels must be at least 2: 1 would leave x without a value, and 0 would turn a count
    // of -1 into a huge size.
    std::string deep(static_cast<std::size_t>(levels - 1), '[');
    deep += std::string(static_cast<std::size_t>(levels - 1), ']');
    return R"({"type":"snapshot.request","requestId":"r","x":)" + deep + "}";
  };
  EXPECT_TRUE(messages::read_client_message(nested(127)).ok());
  // Differs from the accepted text by one pair of brackets only, so depth is the sole reason for
  // the refusal.
  auto deep = messages::read_client_message(nested(128));
  ASSERT_FALSE(deep.ok());
  // rfind from position 0 can match only at the very start, which makes this a prefix test. What
  // follows the prefix is left open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u) << deep.error();
  // Far deeper input fails the same way, without exhausting the stack.
  std::string abyss(1'000'000, '[');
  // The brackets are never closed and need not be, as the reader has to give up at the limit, long
  // before the end. One that recursed for each bracket without a limit could overflow the stack
  // and take the whole test program down. Only the refusal is checked, not its text.
  EXPECT_FALSE(messages::read_client_message(abyss).ok());
}

TEST(ClientMessageRead, DataKeepsEveryByteAfterEscapesAreDecoded) {
  // The literal is raw, so the backslashes reach the reader as they stand and are decoded there.
  auto message = messages::read_client_message(
      R"({"type":"session.input","sessionId":"s","data":"\u0000\u001b[31m\ud83d\ude00\/\"\\"})");
  ASSERT_TRUE(message.ok()) << message.error();
  // The length is needed because the text starts with a zero byte, at which std::string would
  // otherwise stop and stay empty. It adds up as 1 for the zero, 1 for the escape byte, 4 for
  // [31m, 4 for the emoji and 3 for the slash, quote and backslash, 13 in all.
  EXPECT_EQ(std::get<messages::client::SessionInput>(*message).data,
            std::string("\0\x1b[31m\xF0\x9F\x98\x80/\"\\", 13));
}

}  // namespace
}  // namespace client_edge_cases_test
