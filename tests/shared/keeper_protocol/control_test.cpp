/*
 * Holds the JSON text form of the keeper's control messages to a fixed wording in both directions.
 * One table pairs message values with their exact text and runs each pair through control_text and
 * back through read_control, so writer and reader cannot drift apart. The other tests look at the
 * reader alone: the forms it accepts beyond what the writer produces, and the texts it must
 * refuse. read_as serves the lenient cases by unwrapping the parsed variant into the one expected
 * message type.
 */
#include "shared/keeper_protocol/control.hpp"

#include <gtest/gtest.h>

namespace keeper_protocol {
namespace {

using namespace control;

// A failed read, or a message of another type, is recorded as a test failure and a default T comes
// back, so the caller's checks go on without touching an empty optional or the wrong alternative
// of the variant.
template <class T>
T read_as(std::string_view text) {
  std::string error;
  auto message = read_control(text, &error);
  EXPECT_TRUE(message.has_value()) << text << ": " << error;
  if (!message || !std::holds_alternative<T>(*message)) {
    ADD_FAILURE() << "not the expected message: " << text;
    return T{};
  }
  return std::get<T>(*message);
}

TEST(KeeperControl, WritesEveryMessageInKeyOrder) {
  struct Case {
    Control message;
    std::string_view text;
  };
  // The text is compared byte for byte, so key order, the lack of spaces and the form of missing
  // values are all fixed here. An empty optional is written as null and an empty sessions list as
  // [], while hello leaves out an empty relaunch altogether.
  const Case cases[] = {
      {Hello{5, Role::app, 42, "/opt/q", {"--headless"}},
       R"({"t":"hello","protocol":5,"role":"app","pid":42,"exe":"/opt/q","relaunch":["--headless"]})"},
      {Hello{5, Role::replace, 7, "q", {}},
       R"({"t":"hello","protocol":5,"role":"replace","pid":7,"exe":"q"})"},
      {Welcome{5, 10, "/k", std::nullopt, {}},
       R"({"t":"welcome","protocol":5,"hostPid":10,"hostExe":"/k","appPid":null,"sessions":[]})"},
      {Welcome{5, 10, "/k", 9, {SessionInfo{"s", 11, 80, 24, "{}", std::nullopt}}},
       R"({"t":"welcome","protocol":5,"hostPid":10,"hostExe":"/k","appPid":9,"sessions":[{"id":"s","pid":11,"cols":80,"rows":24,"meta":"{}","exited":null}]})"},
      {Busy{}, R"({"t":"busy"})"},
      {Spawn{1, "s", {"/bin/sh", "-l"}, std::nullopt, {{"TERM", "xterm-256color"}}, 80, 24, "m"},
       R"({"t":"spawn","req":1,"id":"s","argv":["/bin/sh","-l"],"cwd":null,"env":[["TERM","xterm-256color"]],"cols":80,"rows":24,"meta":"m"})"},
      {Attach{"s"}, R"({"t":"attach","id":"s"})"},
      {Resize{"s", 100, 30}, R"({"t":"resize","id":"s","cols":100,"rows":30})"},
      {Kill{"s"}, R"({"t":"kill","id":"s"})"},
      {Close{"s"}, R"({"t":"close","id":"s"})"},
      {SetMeta{"s", "x"}, R"({"t":"setMeta","id":"s","meta":"x"})"},
      {Shutdown{true}, R"({"t":"shutdown","killAll":true})"},
      {HandoffReady{}, R"({"t":"handoffReady"})"},
      {BeginHandoff{}, R"({"t":"beginHandoff"})"},
      {Refresh{4242}, R"({"t":"refresh","appPid":4242})"},
      {Adopt{1, "s", 2, 3, 4, 5, 6, 7, 8, 80, 24, "m"},
       R"({"t":"adopt","req":1,"id":"s","reader":2,"writer":3,"signal":4,"reference":5,"server":6,"client":7,"clientWait":8,"cols":80,"rows":24,"meta":"m"})"},
      {Spawned{3, 99, std::nullopt}, R"({"t":"spawned","req":3,"pid":99,"error":null})"},
      {Spawned{3, std::nullopt, "no such file"},
       R"({"t":"spawned","req":3,"pid":null,"error":"no such file"})"},
      {Exited{"s", 1}, R"({"t":"exited","id":"s","code":1})"},
      {PrepareHandoff{}, R"({"t":"prepareHandoff"})"},
      {Grids{"s", {{0, 80, 24}, {512, 100, 30}}},
       R"({"t":"grids","id":"s","grids":[{"offset":0,"cols":80,"rows":24},{"offset":512,"cols":100,"rows":30}]})"},
      {Resized{"s", 90, 20}, R"({"t":"resized","id":"s","cols":90,"rows":20})"},
      {HandoffStarted{4242}, R"({"t":"handoffStarted","appPid":4242})"},
      {Refreshing{std::nullopt}, R"({"t":"refreshing","appPid":null})"},
      {Consumed{"s1", 262144}, R"({"t":"consumed","id":"s1","bytes":262144})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_text(c.message), c.text);
    // Reading back has to restore an equal value, so what the writer leaves out must return as its
    // default: the second hello has no relaunch key and comes back with an empty list.
    auto back = read_control(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.message) << c.text;
  }
}

TEST(KeeperControl, ReadsLeniently) {
  // hello without relaunch reads as an empty list.
  EXPECT_TRUE(read_as<Hello>(R"({"t":"hello","protocol":5,"role":"app","pid":1,"exe":"x"})")
                  .relaunch.empty());
  // Optional values may be null or absent, keys may stand in any order,
  // "t" included, and unknown keys are skipped wherever they stand.
  Spawned a = read_as<Spawned>(R"({"t":"spawned","req":3,"pid":null,"error":null})");
  // The unknown key holds an object with an array inside, so skipping it means passing over a
  // whole nested value, and the message type is known only once the last key is read.
  Spawned b = read_as<Spawned>(R"({"req":3,"extra":{"x":[1]},"t":"spawned"})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (Spawned{3, std::nullopt, std::nullopt}));
  EXPECT_EQ(
      read_as<Spawn>(
          R"({"t":"spawn","req":1,"id":"s","argv":["sh"],"env":[],"cols":80,"rows":24,"meta":""})")
          .cwd,
      std::nullopt);
}

TEST(KeeperControl, RefusesWhatIsNotAMessage) {
  // Beside broken JSON, these cover a missing or unknown "t", a role that does not exist, an env
  // that is absent (unlike cwd, it is required) or has a pair with one element, a cols too large
  // or negative, a fractional code, a refresh without its appPid, and text left over after the
  // closing brace.
  for (
      std::string_view text : {
          "",
          "not json",
          "[\"busy\"]",
          R"({"protocol":5})",
          R"({"t":"nonsense"})",
          R"({"t":"hello","protocol":5,"role":"owner","pid":1,"exe":"x"})",
          R"({"t":"spawn","req":1,"id":"s","argv":["sh"],"cwd":null,"cols":80,"rows":24,"meta":""})",
          R"({"t":"spawn","req":1,"id":"s","argv":["sh"],"env":[["A"]],"cols":80,"rows":24,"meta":""})",
          R"({"t":"resize","id":"s","cols":70000,"rows":24})",
          R"({"t":"resize","id":"s","cols":-1,"rows":24})",
          R"({"t":"exited","id":"s","code":1.5})",
          R"({"t":"refresh"})",
          R"({"t":"busy"} trailing)",
      }) {
    EXPECT_FALSE(read_control(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace keeper_protocol
