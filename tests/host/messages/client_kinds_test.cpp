// Every request kind through the reader, table-driven: both shapes, the
// defaults, and the faults that every kind must refuse in the same way
// (missing, repeated and mistyped members, short and long arrays).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/messages/client_message.hpp"

namespace client_kinds_test {
namespace {

// One row holds what the tests need to know of a request kind: its tag, the count and name that
// its faults quote, and the texts that must read. Expected faults are built from these members, so
// a wrong count or name in a row fails just as a wrong reader would. The views point at string
// literals, which last as long as the program.
struct Kind {
  // The value of "type" in the object shape and the first element of the array shape. It is
  // matched letter for letter: "ping" reads, while "Ping" is refused as an unknown variant.
  std::string_view type;
  // Quoted by the fault for a short array, in place of the tag. It can't be worked out from the
  // tag: "power.keepDeviceAwake" goes with "KeepDeviceAwake".
  std::string_view variant;
  // Counts the members after the tag, optional ones included, with a nested record or list as one.
  // "pair" has requestId, token, device and account, so 4, though its full array has 5 items.
  std::size_t fields;
  // False where the full form has no requestId member, as in "session.input" and "ping";
  // request_id must then give nothing.
  bool has_request_id;
  // Every member set, keys in declaration order: also the form the codec
  // writes back, so reading it and writing it again must give it unchanged.
  std::string_view full;
  // The same values told apart by position, with the tag first. Nested records are in array form
  // here too, such as ["d1","Phone","android"] for the device of "pair", and must still be written
  // back with their keys.
  std::string_view full_array;
  // The shortest object and array that read, and what both read to, written
  // back; empty when the full forms are already the shortest.
  std::string_view least_object = {};
  // An optional element can be left off only from the end, and some must still hold their place
  // with a null: ["directory.list","r15"] is too short, while ["directory.list","r15",null] reads,
  // although the object may omit path altogether.
  std::string_view least_array = {};
  // This can be longer than least_object, because members with a default are written out: a
  // "session.attach" sent without claim and historyTail comes back with both as false. Optional
  // members without a default stay out, such as its fromOffset.
  std::string_view least = {};
};

// clang-format off
constexpr Kind kKinds[] = {
    {"pair", "Pair", 4, true,
     R"({"type":"pair","requestId":"r1","token":"tok","device":{"id":"d1","name":"Phone","platform":"android"},"account":"acc"})",
     R"(["pair","r1","tok",["d1","Phone","android"],"acc"])",
     R"({"device":{"id":"d1","name":"Phone","platform":"android"},"token":"tok","requestId":"r1","type":"pair"})",
     R"(["pair","r1","tok",{"id":"d1","name":"Phone","platform":"android"}])",
     R"({"type":"pair","requestId":"r1","token":"tok","device":{"id":"d1","name":"Phone","platform":"android"}})"},
    {"auth", "Auth", 4, true,
     R"({"type":"auth","requestId":"r2","name":"Phone","account":"acc","androidIdHash":"h"})",
     R"(["auth","r2","Phone","acc","h"])",
     R"({"type":"auth","requestId":"r2"})", R"(["auth","r2"])", R"({"type":"auth","requestId":"r2"})"},
    {"device.account", "DeviceAccount", 2, true,
     R"({"type":"device.account","requestId":"r3","account":"acc"})",
     R"(["device.account","r3","acc"])",
     R"({"type":"device.account","requestId":"r3"})", R"(["device.account","r3"])",
     R"({"type":"device.account","requestId":"r3"})"},
    {"device.unpair", "DeviceUnpair", 1, true,
     R"({"type":"device.unpair","requestId":"r4"})", R"(["device.unpair","r4"])"},
    {"account-ca.set", "AccountCaSet", 2, true,
     R"({"type":"account-ca.set","requestId":"r5","publicKey":"ssh-ed25519 AAAAC3Nz"})",
     R"(["account-ca.set","r5","ssh-ed25519 AAAAC3Nz"])"},
    {"account-ca.clear", "AccountCaClear", 1, true,
     R"({"type":"account-ca.clear","requestId":"r6"})", R"(["account-ca.clear","r6"])"},
    {"host.bind.request", "HostBindRequest", 2, true,
     R"({"type":"host.bind.request","requestId":"r7","bindCode":"483920"})",
     R"(["host.bind.request","r7","483920"])"},
    {"snapshot.request", "SnapshotRequest", 1, true,
     R"({"type":"snapshot.request","requestId":"r8"})", R"(["snapshot.request","r8"])"},
    {"project.create", "ProjectCreate", 3, true,
     R"({"type":"project.create","requestId":"r9","name":"Web","path":"/home/ann/web"})",
     R"(["project.create","r9","Web","/home/ann/web"])"},
    {"project.rename", "ProjectRename", 3, true,
     R"({"type":"project.rename","requestId":"r10","projectId":"p1","name":"Site"})",
     R"(["project.rename","r10","p1","Site"])"},
    {"project.remove", "ProjectRemove", 2, true,
     R"({"type":"project.remove","requestId":"r11","projectId":"p1"})",
     R"(["project.remove","r11","p1"])"},
    {"project.persistence", "ProjectPersistence", 3, true,
     R"({"type":"project.persistence","requestId":"r12","projectId":"p1","persistent":true})",
     R"(["project.persistence","r12","p1",true])"},
    {"project.reorder", "ProjectReorder", 2, true,
     R"({"type":"project.reorder","requestId":"r13","projectIds":["p2","p1"]})",
     R"(["project.reorder","r13",["p2","p1"]])"},
    {"project.restoreFolder", "ProjectRestoreFolder", 2, true,
     R"({"type":"project.restoreFolder","requestId":"r14","projectId":"p1"})",
     R"(["project.restoreFolder","r14","p1"])"},
    {"directory.list", "DirectoryList", 2, true,
     R"({"type":"directory.list","requestId":"r15","path":"~/src"})",
     R"(["directory.list","r15","~/src"])",
     R"({"type":"directory.list","requestId":"r15"})", R"(["directory.list","r15",null])",
     R"({"type":"directory.list","requestId":"r15"})"},
    {"files.list", "FilesList", 2, true,
     R"({"type":"files.list","requestId":"r16","path":"/tmp"})",
     R"(["files.list","r16","/tmp"])",
     R"({"type":"files.list","requestId":"r16"})", R"(["files.list","r16",null])",
     R"({"type":"files.list","requestId":"r16"})"},
    {"files.exists", "FilesExists", 2, true,
     R"({"type":"files.exists","requestId":"r17","paths":["/a","~/b"]})",
     R"(["files.exists","r17",["/a","~/b"]])"},
    {"files.createFolder", "FilesCreateFolder", 3, true,
     R"({"type":"files.createFolder","requestId":"r18","dirPath":"/a","name":"new"})",
     R"(["files.createFolder","r18","/a","new"])"},
    {"files.rename", "FilesRename", 4, true,
     R"({"type":"files.rename","requestId":"r19","path":"/a/x","name":"y","dirPath":"/a"})",
     R"(["files.rename","r19","/a/x","y","/a"])"},
    {"files.delete", "FilesDelete", 3, true,
     R"({"type":"files.delete","requestId":"r20","paths":["/a/x"],"dirPath":"/a"})",
     R"(["files.delete","r20",["/a/x"],"/a"])"},
    {"files.copy", "FilesCopy", 4, true,
     R"({"type":"files.copy","requestId":"r21","paths":["/a/x","/a/y"],"destinationDir":"/b","dirPath":"/a"})",
     R"(["files.copy","r21",["/a/x","/a/y"],"/b","/a"])"},
    {"files.move", "FilesMove", 4, true,
     R"({"type":"files.move","requestId":"r22","paths":["/a/x"],"destinationDir":"/b","dirPath":"/a"})",
     R"(["files.move","r22",["/a/x"],"/b","/a"])"},
    {"terminal.openAtPath", "TerminalOpenAtPath", 5, true,
     R"({"type":"terminal.openAtPath","requestId":"r23","path":"~/src","shellId":"zsh","cols":120,"rows":40})",
     R"(["terminal.openAtPath","r23","~/src","zsh",120,40])",
     R"({"type":"terminal.openAtPath","requestId":"r23","path":"~/src"})",
     R"(["terminal.openAtPath","r23","~/src",null])",
     R"({"type":"terminal.openAtPath","requestId":"r23","path":"~/src"})"},
    {"session.create", "SessionCreate", 5, true,
     R"({"type":"session.create","requestId":"r24","projectId":"p1","shellId":"bash","cols":80,"rows":24})",
     R"(["session.create","r24","p1","bash",80,24])",
     R"({"type":"session.create","requestId":"r24","projectId":"p1"})",
     R"(["session.create","r24","p1",null])",
     R"({"type":"session.create","requestId":"r24","projectId":"p1"})"},
    {"session.close", "SessionClose", 2, true,
     R"({"type":"session.close","requestId":"r25","sessionId":"s1"})",
     R"(["session.close","r25","s1"])"},
    {"session.rename", "SessionRename", 3, true,
     R"({"type":"session.rename","requestId":"r26","sessionId":"s1","title":"build"})",
     R"(["session.rename","r26","s1","build"])"},
    {"session.reorder", "SessionReorder", 3, true,
     R"({"type":"session.reorder","requestId":"r27","projectId":"p1","sessionIds":["s2","s1"]})",
     R"(["session.reorder","r27","p1",["s2","s1"]])"},
    {"session.attach", "SessionAttach", 8, true,
     R"({"type":"session.attach","requestId":"r28","sessionId":"s1","cols":80,"rows":24,"claim":true,"fromOffset":18446744073709551615,"fromStream":"st1","historyTail":true})",
     R"(["session.attach","r28","s1",80,24,true,18446744073709551615,"st1",true])",
     R"({"type":"session.attach","requestId":"r28","sessionId":"s1","cols":80,"rows":24})",
     R"(["session.attach","r28","s1",80,24])",
     R"({"type":"session.attach","requestId":"r28","sessionId":"s1","cols":80,"rows":24,"claim":false,"historyTail":false})"},
    {"session.history", "SessionHistory", 2, true,
     R"({"type":"session.history","requestId":"r29","sessionId":"s1"})",
     R"(["session.history","r29","s1"])"},
    {"session.detach", "SessionDetach", 2, true,
     R"({"type":"session.detach","requestId":"r30","sessionId":"s1"})",
     R"(["session.detach","r30","s1"])"},
    {"session.input", "SessionInput", 5, false,
     R"({"type":"session.input","sessionId":"s1","data":"ls \u001b[A\ré","cols":80,"rows":24,"paste":true})",
     R"(["session.input","s1","ls \u001b[A\ré",80,24,true])",
     R"({"type":"session.input","sessionId":"s1","data":"ls\r"})",
     R"(["session.input","s1","ls\r"])",
     R"({"type":"session.input","sessionId":"s1","data":"ls\r","paste":false})"},
    {"session.resize", "SessionResize", 4, false,
     R"({"type":"session.resize","sessionId":"s1","cols":100,"rows":30,"claim":true})",
     R"(["session.resize","s1",100,30,true])",
     R"({"type":"session.resize","sessionId":"s1","cols":100,"rows":30})",
     R"(["session.resize","s1",100,30])",
     R"({"type":"session.resize","sessionId":"s1","cols":100,"rows":30,"claim":false})"},
    {"session.viewed", "SessionViewed", 1, false,
     R"({"type":"session.viewed","sessionId":"s1"})", R"(["session.viewed","s1"])"},
    {"session.viewport.release", "SessionViewportRelease", 2, true,
     R"({"type":"session.viewport.release","requestId":"r34","sessionId":"s1"})",
     R"(["session.viewport.release","r34","s1"])"},
    {"ping", "Ping", 0, false, R"({"type":"ping"})", R"(["ping"])"},
    {"debug.diagnostics", "DebugDiagnostics", 1, false,
     R"({"type":"debug.diagnostics","message":"socket reopened"})",
     R"(["debug.diagnostics","socket reopened"])"},
    {"shell.default", "ShellDefault", 2, true,
     R"({"type":"shell.default","requestId":"r37","shellId":"zsh"})",
     R"(["shell.default","r37","zsh"])"},
    {"launcher.save", "LauncherSave", 2, true,
     R"({"type":"launcher.save","requestId":"r38","launcher":{"id":"launcher-1","name":"Logs","command":"tail -f log","shellId":"zsh"}})",
     R"(["launcher.save","r38",["launcher-1","Logs","tail -f log","zsh"]])",
     R"({"type":"launcher.save","requestId":"r38","launcher":{"name":"Logs","command":"tail -f log","shellId":"zsh"}})",
     R"(["launcher.save","r38",[null,"Logs","tail -f log","zsh"]])",
     R"({"type":"launcher.save","requestId":"r38","launcher":{"name":"Logs","command":"tail -f log","shellId":"zsh"}})"},
    {"launcher.delete", "LauncherDelete", 2, true,
     R"({"type":"launcher.delete","requestId":"r39","launcherId":"launcher-1"})",
     R"(["launcher.delete","r39","launcher-1"])"},
    {"terminal.theme", "TerminalTheme", 4, true,
     R"({"type":"terminal.theme","requestId":"r40","darkSchemeId":"night","lightSchemeId":"day","highContrast":false})",
     R"(["terminal.theme","r40","night","day",false])",
     R"({"type":"terminal.theme","requestId":"r40","darkSchemeId":"night","lightSchemeId":"day"})",
     R"(["terminal.theme","r40","night","day"])",
     R"({"type":"terminal.theme","requestId":"r40","darkSchemeId":"night","lightSchemeId":"day"})"},
    {"notice.threshold", "NoticeThreshold", 2, true,
     R"({"type":"notice.threshold","requestId":"r41","thresholdMs":61000})",
     R"(["notice.threshold","r41",61000])"},
    {"notice.enabled", "NoticeEnabled", 3, true,
     R"({"type":"notice.enabled","requestId":"r42","target":"mobile","enabled":false})",
     R"(["notice.enabled","r42","mobile",false])"},
    {"notice.terminal", "NoticeTerminal", 2, true,
     R"({"type":"notice.terminal","requestId":"r43","enabled":true})",
     R"(["notice.terminal","r43",true])"},
    {"power.keepDeviceAwake", "KeepDeviceAwake", 2, true,
     R"({"type":"power.keepDeviceAwake","requestId":"r44","enabled":true})",
     R"(["power.keepDeviceAwake","r44",true])"},
    {"power.keepScreenOn", "KeepScreenOn", 2, true,
     R"({"type":"power.keepScreenOn","requestId":"r45","enabled":false})",
     R"(["power.keepScreenOn","r45",false])"},
    {"terminal.pathLinks", "TerminalPathLinks", 2, true,
     R"({"type":"terminal.pathLinks","requestId":"r46","enabled":true})",
     R"(["terminal.pathLinks","r46",true])"},
    {"session.confirmClose", "SessionConfirmClose", 3, true,
     R"({"type":"session.confirmClose","requestId":"r47","target":"mobile","enabled":true})",
     R"(["session.confirmClose","r47","mobile",true])",
     R"({"type":"session.confirmClose","requestId":"r47","enabled":true})",
     R"(["session.confirmClose","r47","desktop",true])",
     R"({"type":"session.confirmClose","requestId":"r47","target":"desktop","enabled":true})"},
    {"session.processes", "SessionProcesses", 2, true,
     R"({"type":"session.processes","requestId":"r48","sessionId":"s1"})",
     R"(["session.processes","r48","s1"])"},
    {"bridge.set", "BridgeSet", 5, true,
     R"({"type":"bridge.set","requestId":"r49","enabled":true,"bridges":[{"id":"b1","port":8080,"server":"host","label":"web","enabled":true}],"autoDisableMinutes":30,"keepAlive":true})",
     R"(["bridge.set","r49",true,[["b1",8080,"host","web",true]],30,true])",
     R"({"type":"bridge.set","requestId":"r49","enabled":false,"bridges":[]})",
     R"(["bridge.set","r49",false,[]])",
     R"({"type":"bridge.set","requestId":"r49","enabled":false,"bridges":[],"autoDisableMinutes":5,"keepAlive":false})"},
    {"bridge.reload", "BridgeReload", 1, true,
     R"({"type":"bridge.reload","requestId":"r50"})", R"(["bridge.reload","r50"])"},
    {"bridge.status", "BridgeStatus", 1, false,
     R"({"type":"bridge.status","statuses":[{"bridgeId":"b1","state":"conflict","detail":"port in use"}]})",
     R"(["bridge.status",[["b1","conflict","port in use"]]])",
     R"({"type":"bridge.status","statuses":[]})", R"(["bridge.status",[]])",
     R"({"type":"bridge.status","statuses":[]})"},
    {"notice.ack", "NoticeAck", 2, true,
     R"({"type":"notice.ack","requestId":"r52","noticeIds":["n1","n2"]})",
     R"(["notice.ack","r52",["n1","n2"]])"},
    {"push.token", "PushToken", 5, true,
     R"({"type":"push.token","requestId":"r53","provider":"fcm","token":"tk","sealKey":"BASE64","grant":"g"})",
     R"(["push.token","r53","fcm","tk","BASE64","g"])",
     R"({"type":"push.token","requestId":"r53"})", R"(["push.token","r53","",null])",
     R"({"type":"push.token","requestId":"r53","provider":""})"},
};
// clang-format on

std::string_view least_object(const Kind& k) {
  // Each of the three helpers falls back on its own. A row that set least_object but left least
  // empty would have its short form compared with the full text, so the rows set all three or
  // none.
  return k.least_object.empty() ? k.full : k.least_object;
}
std::string_view least_array(const Kind& k) {
  // For "ping" this gives the full array, which holds nothing but the tag; the length test has to
  // allow for that.
  return k.least_array.empty() ? k.full_array : k.least_array;
}
std::string_view least(const Kind& k) {
  return k.least.empty() ? k.full : k.least;
}

// Reads and writes back; a failure comes back as "error: <text>".
std::string round_trip(std::string_view text) {
  auto message = messages::read_client_message(text);
  // A fault is returned as text so that a failed comparison shows the reader's own words. It can't
  // be taken for a message, since the written form starts with a brace.
  if (!message.ok()) return "error: " + message.error();
  // The object shape is written whichever shape was read, which is why one expected text serves
  // for both.
  return codec::to_text(*message);
}

std::string error_of(std::string_view text) {
  auto message = messages::read_client_message(text);
  // A text that reads by mistake gives "no error", which matches none of the expected faults, so
  // the test fails without asking a good result for its error.
  return message.ok() ? std::string("no error") : message.error();
}

std::string expecting_elements(const Kind& k) {
  // The count is the whole number of fields, not the least that would do, and the noun follows it:
  // "struct variant ClientMessage::Pair with 4 elements", but "struct variant
  // ClientMessage::DeviceUnpair with 1 element".
  return "struct variant ClientMessage::" + std::string(k.variant) + " with " +
         std::to_string(k.fields) + (k.fields == 1 ? " element" : " elements");
}

codec::Value parsed(std::string_view text) {
  auto v = codec::parse(text);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't stand in
  // a function that returns one. The caller carries on with a default Value after the failure is
  // recorded.
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : codec::Value();
}

// Runs a check over every kind, naming the kind in any failure. One test per
// rule, rather than per kind and rule, keeps the suite to a few processes.
template <class Check>
void for_every_kind(Check check) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.type);
    // An ASSERT that fails inside the check returns from that one call only, so the kinds after it
    // are still run.
    check(k);
  }
}

TEST(EveryKind, ReadsBothShapesWithTheirDefaults) {
  for_every_kind([](const Kind& k) {
    EXPECT_EQ(round_trip(k.full), k.full);
    // Compared with the object text, not with the array that was read: both shapes must lead to
    // the same message.
    EXPECT_EQ(round_trip(k.full_array), k.full);
    EXPECT_EQ(round_trip(least_object(k)), least(k));
    // The short object and the short array must agree on the defaults as well. For
    // "session.confirmClose" the object leaves target out and the array gives "desktop", and both
    // are written back with "desktop".
    EXPECT_EQ(round_trip(least_array(k)), least(k));
  });
}

TEST(EveryKind, TypeTextSelectsTheKindAndRequestIdIsItsOwn) {
  for_every_kind([](const Kind& k) {
    auto message = messages::read_client_message(k.full);
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(codec::union_text(*message), k.type);
    auto id = messages::request_id(*message);
    // Kept in a local because the pointer taken from it on the next line is used until the end of
    // the check.
    codec::Value full = parsed(k.full);
    const codec::Value* sent = full.find("requestId");
    ASSERT_EQ(id.has_value(), k.has_request_id);
    // Checks the row against its own text, apart from the reader. Together with the assertion
    // before it, this means that sent is not null whenever id holds a value.
    ASSERT_EQ(sent != nullptr, k.has_request_id);
    if (id) {
      EXPECT_EQ(*id, sent->string());
    }
  });
}

TEST(EveryKind, ArrayLengthsAreChecked) {
  for_every_kind([](const Kind& k) {
    std::string type_only = "[\"" + std::string(k.type) + "\"]";
    // "ping" has no fields, so its tag alone is a whole message and must not be expected to fail.
    if (k.fields > 0) {
      // The tag is not counted in the length, so ["pair"] is reported as length 0. This holds also
      // for kinds whose fields are partly optional.
      EXPECT_EQ(error_of(type_only), "invalid length 0, expected " + expecting_elements(k));
    }
    // The shortest array without its last element fails at that element.
    codec::Value shortest = parsed(least_array(k));
    // Without this guard "ping" would lose its tag, and the fault would no longer be about the
    // length.
    if (shortest.items().size() > 1) {
      shortest.items().pop_back();
      // One less than the items left, again because the tag is not counted. The shortest "pair"
      // array has 4 items; 3 are left after the cut, so the fault says "invalid length 2" and
      // still expects 4 elements.
      std::size_t left = shortest.items().size() - 1;
      EXPECT_EQ(error_of(codec::to_text(shortest)),
                "invalid length " + std::to_string(left) + ", expected " + expecting_elements(k));
    }
    // Starts from the full array, since an element added to a shorter one could fall on the place
    // of an optional field instead of past the end.
    codec::Value longer = parsed(k.full_array);
    longer.items().push_back(codec::Value::make_unsigned(0));
    // Too many elements are worded differently from too few: the variant is not named. For "pair"
    // the text is "invalid length 5, expected 4 elements in sequence", and for "ping" it is
    // "invalid length 1, expected 0 elements in sequence".
    EXPECT_EQ(error_of(codec::to_text(longer)), "invalid length " + std::to_string(k.fields + 1) +
                                                    ", expected " + std::to_string(k.fields) +
                                                    (k.fields == 1 ? " element" : " elements") +
                                                    " in sequence");
  });
}

TEST(EveryKind, EveryRequiredMemberIsMissedByName) {
  for_every_kind([](const Kind& k) {
    // The shortest object is used because each of its members is required. Taking an optional
    // member out of the full object would leave a text that reads.
    codec::Value object = parsed(least_object(k));
    for (std::size_t i = 0; i < object.members().size(); ++i) {
      codec::Value without = object;
      // The key is copied before the erase, which removes the member that owns it. The loop also
      // covers "type", whose absence is reported like that of any other member. Members inside
      // nested records are not tried.
      std::string key = without.members()[i].key;
      without.members().erase(without.members().begin() + static_cast<std::ptrdiff_t>(i));
      EXPECT_EQ(error_of(codec::to_text(without)), "missing field `" + key + "`");
    }
  });
}

TEST(EveryKind, EveryMemberGivenTwiceIsRefused) {
  for_every_kind([](const Kind& k) {
    // The full object is used here so that optional members are repeated too.
    codec::Value object = parsed(k.full);
    for (const codec::Member& member : object.members()) {
      codec::Value twice = object;
      // The second copy goes after all the other members, and its value is equal to the first. The
      // repetition itself is thus the fault, even where both values agree. The copy is taken
      // afresh for each key, so one text has one repeated member.
      twice.members().push_back(member);  // the same value again
      EXPECT_EQ(error_of(codec::to_text(twice)), "duplicate field `" + member.key + "`");
    }
  });
}

TEST(EveryKind, EveryMemberRefusesAValueOfAnotherType) {
  for_every_kind([](const Kind& k) {
    codec::Value object = parsed(k.full);
    for (std::size_t i = 0; i < object.members().size(); ++i) {
      codec::Value wrong = object;
      codec::Value& value = wrong.members()[i].value;
      // A string becomes the number 5; numbers, booleans, lists and records become the string "5".
      // The string "5" also shows that a numeric member such as cols doesn't accept digits in
      // quotes. The tag is changed as well, and must give the same sort of fault.
      value = value.kind() == codec::Value::Kind::string ? codec::Value::make_unsigned(5)
                                                         : codec::Value::make_string("5");
      std::string error = error_of(codec::to_text(wrong));
      // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
      // the message is left open, as it differs with the member and the value.
      EXPECT_EQ(error.rfind("invalid type: ", 0), 0u) << object.members()[i].key << ": " << error;
    }
  });
}

TEST(EveryKind, UnknownMembersAnywhereAreSkippedAndTheTagMayComeLast) {
  for_every_kind([](const Kind& k) {
    codec::Value object = parsed(k.full);
    std::vector<codec::Member> shuffled;
    // Differs from "requestId" only in its first letter, so it must count as unknown and not as a
    // duplicate. Its value mixes nesting, null, a fraction and a negative number, all of which the
    // reader has to step over to find the next member.
    shuffled.push_back({"RequestId", parsed(R"({"deep":[[{"x":null}],1.5,-3]})")});
    // Starts at 1 because member 0 is the tag in each full text; it is held back for the end. A
    // row whose full text began with another key would break this test.
    for (std::size_t i = 1; i < object.members().size(); ++i) {
      shuffled.push_back(object.members()[i]);
      shuffled.push_back({"unknown", codec::Value()});  // repeating an unknown key is no fault
    }
    // The reader meets the members before it knows which kind they belong to, and must still give
    // the same message as with the tag in front.
    shuffled.push_back(object.members()[0]);  // "type" last
    EXPECT_EQ(round_trip(codec::to_text(codec::Value::make_object(std::move(shuffled)))), k.full);
  });
}

TEST(EveryKind, EveryTruncationFailsCleanly) {
  for_every_kind([](const Kind& k) {
    for (std::string_view text : {k.full, k.full_array}) {
      // Stops before the whole text, which would read. Each shorter cut leaves the outer bracket
      // open, so none can be a complete message. The cuts start with the empty text and also fall
      // inside escapes, numbers and the two-byte é of "session.input".
      for (std::size_t n = 0; n < text.size(); ++n) {
        EXPECT_FALSE(messages::read_client_message(text.substr(0, n)).ok()) << text.substr(0, n);
      }
    }
  });
}

TEST(ClientMessageTable, CoversEveryKindInTableOrder) {
  // A kind added to ClientMessage without a row here fails at this line; the other tests loop over
  // the rows alone and would not notice it.
  ASSERT_EQ(std::size(kKinds), std::variant_size_v<messages::ClientMessage>);
  // An unknown type text lists every type text, in table order.
  std::string expected = "unknown variant `Ping`, expected one of ";
  // The expected text grows from the rows as "`pair`, `auth`, `device.account`" and so on, so both
  // a missing tag and a changed order show up.
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (i > 0) expected += ", ";
    expected += "`" + std::string(kKinds[i].type) + "`";
  }
  // "Ping" is the variant's name and not its tag, so this also shows that names are not accepted
  // as tags.
  EXPECT_EQ(error_of(R"({"type":"Ping"})"), expected);
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    auto message = messages::read_client_message(kKinds[i].full);
    ASSERT_TRUE(message.ok()) << kKinds[i].type;
    // Rows must stand in the order of the variant's alternatives: "pair" at index 0, "auth" at 1.
    // A new kind therefore takes the same place in both lists.
    EXPECT_EQ(message->index(), i) << kKinds[i].type;
  }
}

}  // namespace
}  // namespace client_kinds_test
