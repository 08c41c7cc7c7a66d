// The application's messages: exact written forms and every reading rule.
#include "shared/desktop_pipe/client_msg.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"
#include "shared/desktop_pipe/frame.hpp"

namespace {

using namespace desktop_pipe;
using build_id::BuildId;

// A frame starts with five bytes, four of length and one of kind; what follows is the JSON text.
std::string text_of(const ClientMsg& message) {
  auto frame = frame::encode_json(message);
  return frame.substr(5);
}

TEST(ClientMsg, WritesItsExactForms) {
  // Absent values are not all written alike: `sessionId` and `focusSession` appear as null, while
  // a window without a project has no `projectId` key at all. The whole text is compared, so the
  // order of the keys is fixed too.
  Hello hello{
      1,
      BuildId{"1.2.3", "6553f100-00bc614e"},
      42,
      std::nullopt,
      std::string(bundle_identifier),
      "launch",
      {ClientWindow{"w1", true, std::string("p1")}, ClientWindow{"w2", false, std::nullopt}},
      std::nullopt,
      {ReopenWindow{"p2", true}}};
  EXPECT_EQ(text_of(hello),
            R"({"t":"hello","protocol":1,"build":{"version":"1.2.3","stamp":"6553f100-00bc614e"},)"
            R"("pid":42,"sessionId":null,"identifier":"com.quorvane.desktop","reason":"launch",)"
            R"("windows":[{"label":"w1","focused":true,"projectId":"p1"},)"
            R"({"label":"w2","focused":false}],"focusSession":null,)"
            R"("reopen":[{"projectId":"p2","focused":true}]})");

  // The message's own keys keep a set order, but free JSON in `args` is sorted by name, as
  // nlohmann's default object does: given as b, a, it is written as a, b. A call without an id
  // writes null, whereas `error` appears for the failed outcome alone. Geometry nests its values
  // under `observed`, and Unknown has a written form of its own.
  struct Case {
    ClientMsg message;
    const char* text;
  } cases[] = {
      {client_msg::Focused{"w", true}, R"({"t":"focused","label":"w","focused":true})"},
      {client_msg::Call{std::nullopt, "write_session", "w", nlohmann::json::object()},
       R"({"t":"call","id":null,"op":"write_session","label":"w","args":{}})"},
      {client_msg::Call{7, "list", "w", nlohmann::json{{"b", 1}, {"a", {1, "x"}}}},
       R"({"t":"call","id":7,"op":"list","label":"w","args":{"a":[1,"x"],"b":1}})"},
      {client_msg::Opened{3, "w", OpenOutcome::window()},
       R"({"t":"opened","request":3,"label":"w","outcome":"window"})"},
      {client_msg::Opened{4, "w", OpenOutcome::no_native_window()},
       R"({"t":"opened","request":4,"label":"w","outcome":"noNativeWindow"})"},
      {client_msg::Opened{5, "w", OpenOutcome::failed("no display")},
       R"({"t":"opened","request":5,"label":"w","outcome":"failed","error":"no display"})"},
      {client_msg::Geometry{ObservedWindow{false, false, -10, 20, 800, 600, 1.5}},
       R"({"t":"geometry","observed":{"minimized":false,"maximized":false,"x":-10,"y":20,)"
       R"("width":800,"height":600,"scaleFactor":1.5}})"},
      {client_msg::Closed{"w", true}, R"({"t":"closed","label":"w","byUser":true})"},
      {client_msg::Goodbye{"quit"}, R"({"t":"goodbye","reason":"quit"})"},
      {client_msg::Unknown{}, R"({"t":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.message), c.text);

  // The frame around it: kind 1 and the exact length.
  auto frame = frame::encode_json(ClientMsg{client_msg::Goodbye{"quit"}});
  // encode_json_text frames text that is ready made, so equality shows that both routes build the
  // same header and body.
  EXPECT_EQ(frame, frame::encode_json_text(R"({"t":"goodbye","reason":"quit"})"));
}

TEST(ClientMsg, ReadsWhatItWrites) {
  // Filled the other way round from the exact-form test: here the session id and the focus session
  // are set, and the identifier and the window's project are left out, so null and missing keys
  // are both read back as empty.
  Hello hello{1,
              BuildId{"1.0.0", "0-0"},
              7,
              3u,
              std::nullopt,
              "reconnect",
              {ClientWindow{"w", false, std::nullopt}},
              std::string("s1"),
              {}};
  // A failed read carries an error text instead of a message, so each result is asserted before it
  // is opened; std::get then throws if the message is of another type.
  auto read = read_client_msg(text_of(hello));
  ASSERT_TRUE(read) << read.error();
  const auto& back = std::get<Hello>(*read);
  EXPECT_EQ(back.build, hello.build);
  EXPECT_EQ(back.session_id, 3u);
  EXPECT_FALSE(back.identifier);
  EXPECT_EQ(back.reason, "reconnect");
  ASSERT_EQ(back.windows.size(), 1u);
  EXPECT_FALSE(back.windows[0].project_id);
  EXPECT_EQ(back.focus_session, "s1");

  // `nlohmann::json{1, 2}` is an array, as its elements are not pairs that start with a name. The
  // arguments may thus be any JSON value, not just an object.
  auto call = read_client_msg(text_of(client_msg::Call{9, "op", "w", nlohmann::json{1, 2}}));
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(std::get<client_msg::Call>(*call).id, 9u);
  EXPECT_EQ(std::get<client_msg::Call>(*call).args.get(), (nlohmann::json{1, 2}));

  auto failed = read_client_msg(text_of(client_msg::Opened{2, "w", OpenOutcome::failed("x")}));
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(std::get<client_msg::Opened>(*failed).outcome.outcome, OpenOutcome::Kind::failed);
  EXPECT_EQ(std::get<client_msg::Opened>(*failed).outcome.error, "x");
}

TEST(ClientMsg, ReadsMinimalMessagesWithTheirDefaults) {
  // White space around the object is allowed. Besides `t`, just the protocol, the build and the
  // pid are given; the other members must come back empty rather than fail the read.
  auto hello = read_client_msg(
      R"( {"t":"hello","protocol":1,"build":{"version":"1.2.3","stamp":"0-0"},"pid":42} )");
  ASSERT_TRUE(hello) << hello.error();
  const auto& h = std::get<Hello>(*hello);
  EXPECT_EQ(h.pid, 42u);
  EXPECT_FALSE(h.session_id);
  EXPECT_FALSE(h.identifier);
  EXPECT_EQ(h.reason, "");
  EXPECT_TRUE(h.windows.empty());
  EXPECT_FALSE(h.focus_session);
  EXPECT_TRUE(h.reopen.empty());

  // `t` stands last here, so the kind has to be found wherever it is in the object. Missing `args`
  // read as JSON null, so a handler cannot tell them from a null that was sent.
  auto call = read_client_msg(R"({"op":"list","label":"w","t":"call"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_FALSE(std::get<client_msg::Call>(*call).id);
  EXPECT_TRUE(std::get<client_msg::Call>(*call).args.get().is_null());

  // The nested types are read on their own here: the same defaults hold without a message around
  // them.
  auto window = codec::from_text<ClientWindow>(R"({"label":"w"})");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->focused);
  EXPECT_FALSE(window->project_id);
  auto reopen = codec::from_text<ReopenWindow>(R"({"projectId":"p"})");
  ASSERT_TRUE(reopen);
  EXPECT_FALSE(reopen->focused);

  // A key the message does not know, here `extra`, is passed over.
  auto opened = read_client_msg(
      R"({"t":"opened","request":7,"label":"w","outcome":"noNativeWindow","extra":1})");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(std::get<client_msg::Opened>(*opened).outcome.outcome,
            OpenOutcome::Kind::no_native_window);

  // An unfamiliar `t` reads as Unknown, not as an error, so a new kind from the other side does
  // not spoil the reading. Names are case-sensitive: `Hello` is not `hello`, and its `protocol` of
  // the wrong type goes unnoticed because members are checked for known kinds only.
  for (const char* unknown : {R"({"t":"fly"})", R"({"t":"fly","x":1})", R"({"t":"unknownFrame"})",
                              R"({"t":"Hello","protocol":"x"})"}) {
    auto read = read_client_msg(unknown);
    ASSERT_TRUE(read) << unknown << ": " << read.error();
    EXPECT_TRUE(std::holds_alternative<client_msg::Unknown>(*read)) << unknown;
  }
  // A misspelt key is unknown; the member it was meant for is missing.
  auto closed = read_client_msg(R"({"t":"closed","label":"w","by_user":true})");
  // Unknown keys are ignored, so the error names the required member and not the misspelt one.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "missing field `byUser`");
}

TEST(ClientMsg, RefusesBrokenMessages) {
  // Tolerance ends once the kind is known. A repeated key is refused even if both values agree, as
  // with the two `goodbye` entries, and so are text behind the object, an object cut short and a
  // value that is no object. A negative `id` does not fit the unsigned number. An unfamiliar
  // `outcome` is an error, unlike an unfamiliar `t`, and `failed` requires its `error`.
  struct Case {
    const char* text;
    const char* error;  // null: any error
  } cases[] = {
      {R"({"t":"hello","protocol":1,"build":{"version":"1","stamp":"0-0"}})",
       "missing field `pid`"},
      {R"({"t":"hello","protocol":1,"build":{"version":"1"},"pid":1})", "missing field `stamp`"},
      {R"({"t":"call","label":"w"})", "missing field `op`"},
      {R"({"t":"call","op":"a","op":"b","label":"w"})", "duplicate field `op`"},
      {R"({"t":"call","id":-1,"op":"a","label":"w"})", nullptr},
      {R"({"x":1})", "missing field `t`"},
      {R"({"t":"goodbye","t":"goodbye","reason":"q"})", "duplicate field `t`"},
      {R"({"t":5})", nullptr},
      {R"({"t":"opened","request":7,"label":"w","outcome":"gone"})", nullptr},
      {R"({"t":"opened","label":"w","outcome":"window"})", "missing field `request`"},
      {R"({"t":"opened","request":7,"label":"w","outcome":"failed"})", "missing field `error`"},
      {R"({"t":"focused","label":"w"})", "missing field `focused`"},
      {R"({"t":"geometry","observed":{"minimized":false}})", nullptr},
      {R"({"t":"goodbye","reason":"quit"} x)", nullptr},
      {R"("hello")", nullptr},
      {R"(null)", nullptr},
      {R"({"t":"goodbye","reason":"quit")", nullptr},
  };
  for (const auto& c : cases) {
    auto read = read_client_msg(c.text);
    ASSERT_FALSE(read) << c.text;
    // Rows with a fixed text pin the wording as well, so renaming a field or rephrasing such an
    // error breaks them.
    if (c.error != nullptr) {
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

}  // namespace
