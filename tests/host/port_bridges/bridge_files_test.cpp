// The gate's two files byte for byte: `bridges.json` as the host writes it,
// `bridges-status.json` as each of its two views reads it; and the bridge key
// they name bridges by.
#include "host/port_bridges/bridge_files.hpp"

#include <gtest/gtest.h>

#include "host/port_bridges/bridge_key.hpp"
#include "shared/codec/codec.hpp"

namespace port_bridges {
namespace {

// Checks three kinds of text against literals. Keys are joined and split again; a BridgeFile is
// written, compared byte for byte and read back through the codec; and each status text is given
// to both gate readers, whose results are judged separately. The tests share no state, so each can
// be changed alone.
TEST(BridgeKey, JoinsAndSplitsAtTheFirstSeparator) {
  // The literal is broken in two because a hex escape takes every hex digit after it: unbroken,
  // "b1" would be read as part of the escape.
  EXPECT_EQ(bridge_key("dev", "b1"), std::string("dev\x1f"
                                                 "b1"));
  struct Case {
    std::string key;
    std::optional<std::pair<std::string, std::string>> split;
  } cases[] = {
      {"dev\x1f"
       "b1",
       {{"dev", "b1"}}},
      {"dev\x1f"
       "b\x1f"
       "1",
       {{"dev",
         "b\x1f"
         "1"}}},
      {"\x1f", {{"", ""}}},
      {"dev-b1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto split = split_bridge_key(c.key);
    // Stops the test on a mismatch, so past the next line both sides are known to hold a value and
    // can be dereferenced.
    ASSERT_EQ(split.has_value(), c.split.has_value()) << c.key;
    if (!split) continue;
    EXPECT_EQ(split->device_id, c.split->first);
    EXPECT_EQ(split->bridge_id, c.split->second);
  }
}

TEST(BridgeFile, WritesCompactJsonWithOnlyTheMembersOfEachMode) {
  BridgeFile file;
  file.revision = 7;
  file.bridges.push_back(
      BridgeEntry{"phone\x1f"
                  "web",
                  BridgeMode::listen_peer, 5173, std::nullopt, "127.0.0.1:5173", "SHA256:abc+/="});
  file.bridges.push_back(BridgeEntry{
      "phone\x1f"
      "db",
      BridgeMode::listen_local, std::nullopt, "127.0.0.1:5432", "127.0.0.1:5432", "SHA256:abc+/="});
  const std::string text = write_bridge_file(file);
  EXPECT_EQ(
      text,
      R"({"revision":7,"bridges":[)"
      R"({"id":"phone\u001fweb","mode":"listen-peer","port":5173,"target":"127.0.0.1:5173","peer":"SHA256:abc+/="},)"
      R"({"id":"phone\u001fdb","mode":"listen-local","listen":"127.0.0.1:5432","target":"127.0.0.1:5432","peer":"SHA256:abc+/="}]})");
  auto back = codec::from_text<BridgeFile>(text);
  ASSERT_TRUE(back) << back.error();
  // Left-out members must come back as unset optionals, or this comparison fails.
  EXPECT_EQ(*back, file);
  // An empty list is still written out as [].
  EXPECT_EQ(write_bridge_file(BridgeFile{1, {}}), R"({"revision":1,"bridges":[]})");
}

// Each view checks only the members it uses. A null openConnections leaves the status view with
// its entry but empties the activity view, and a null error does the opposite. The id belongs to
// both, so a bad one empties both. Text that cannot be read gives an empty list, not an error.
TEST(GateStatusFile, ReadsBothViewsWithTheReaderRules) {
  struct Case {
    std::string what;
    std::string text;
    // What read_gate_statuses should return: id, state and error.
    std::vector<NodeBridgeStatus> statuses;
    // What read_gate_activity should return for the same text: id, last activity and open
    // connections.
    std::vector<NodeActivity> activity;
  } cases[] = {
      {"every member",
       R"({"bridges":[{"id":"d\u001fb","state":"failed","error":"in use","lastActivityMs":1765000000000,"openConnections":2}]})",
       {{"d\x1f"
         "b",
         "failed", "in use"}},
       {{"d\x1f"
         "b",
         1765000000000, 2}}},
      {"absent members read as empty text and 0",
       R"({"bridges":[{},{"state":"unreachable"}]})",
       {{"", "", ""}, {"", "unreachable", ""}},
       {{"", 0, 0}, {"", 0, 0}}},
      {"unknown keys are ignored",
       R"({"version":3,"bridges":[{"id":"x","extra":[1,{"a":null}],"state":"active"}]})",
       {{"x", "active", ""}},
       {{"x", 0, 0}}},
      {"no list reads as an empty list", R"({})", {}, {}},
      {"an empty list", R"({"bridges":[]})", {}, {}},
      {"a null error empties the status view only",
       R"({"bridges":[{"id":"x","error":null,"openConnections":1}]})",
       {},
       {{"x", 0, 1}}},
      {"a null count empties the activity view only",
       R"({"bridges":[{"id":"x","state":"failed","openConnections":null}]})",
       {{"x", "failed", ""}},
       {}},
      {"a null id empties both", R"({"bridges":[{"id":null}]})", {}, {}},
      {"a null list empties both", R"({"bridges":null})", {}, {}},
      {"a negative count", R"({"bridges":[{"id":"x","openConnections":-1}]})", {{"x", "", ""}}, {}},
      {"a fractional time",
       R"({"bridges":[{"id":"x","lastActivityMs":1.5}]})",
       {{"x", "", ""}},
       {}},
      {"a number for a text", R"({"bridges":[{"id":7}]})", {}, {}},
      {"not an object", R"([])", {}, {}},
      {"not JSON", "{\"bridges\":[", {}, {}},
      {"empty file", "", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_gate_statuses(c.text), c.statuses) << c.what;
    EXPECT_EQ(read_gate_activity(c.text), c.activity) << c.what;
  }
}

}  // namespace
}  // namespace port_bridges
