// The host's messages and the handshake answer: exact written forms, reading
// rules, and how a Hello is answered.
#include "shared/desktop_pipe/host_msg.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/desktop_pipe/frame.hpp"

namespace {

using namespace desktop_pipe;
using build_id::BuildId;

// Drops the five bytes of length and kind, which leaves the JSON text.
std::string text_of(const HostMsg& message) {
  return frame::encode_json(message).substr(5);
}

// Stands for the host's own build. The handshake tests below change its version and the two halves
// of its stamp one at a time to see which side counts as newer.
const BuildId host_build{"1.2.3", "00000010-00000001"};

// Keeps the two members consistent: accepted is true exactly when there is no refusal. Braced
// initialisers run from left to right, so `!refusal` is read before the value is moved away.
Welcome welcome_with(std::optional<Refusal> refusal) {
  return Welcome{1,        host_build,         99,  std::string(bundle_identifier),
                 !refusal, std::move(refusal), true};
}

TEST(HostMsg, WritesItsExactForms) {
  // `refusal` is written in both answers, as null when the host accepts. A refusal names its
  // variant under `kind`.
  EXPECT_EQ(text_of(welcome_with(refusal::Busy{})),
            R"({"t":"welcome","protocol":1,"build":{"version":"1.2.3",)"
            R"("stamp":"00000010-00000001"},"pid":99,"identifier":"com.quorvane.desktop",)"
            R"("accepted":false,"refusal":{"kind":"busy"},"crashReports":true})");
  EXPECT_EQ(text_of(welcome_with(std::nullopt)),
            R"({"t":"welcome","protocol":1,"build":{"version":"1.2.3",)"
            R"("stamp":"00000010-00000001"},"pid":99,"identifier":"com.quorvane.desktop",)"
            R"("accepted":true,"refusal":null,"crashReports":true})");

  // Optional members are written as null, not left out: a reply has both `ok` and `err`, an event
  // its `label`, a window its `placement`. The entries of `ops` carry their own tag, `op`, next to
  // the outer `t`, and keep the order in which they were given.
  struct Case {
    HostMsg message;
    const char* text;
  } cases[] = {
      {host_msg::Reply{1, nlohmann::json{{"x", 1}}, std::nullopt},
       R"({"t":"reply","id":1,"ok":{"x":1},"err":null})"},
      {host_msg::Reply{2, std::nullopt, std::string("Project not found.")},
       R"({"t":"reply","id":2,"ok":null,"err":"Project not found."})"},
      {host_msg::Event{"desktop-state", std::nullopt, nlohmann::json{{"a", true}}},
       R"({"t":"event","event":"desktop-state","label":null,"payload":{"a":true}})"},
      {host_msg::Event{"x", std::string("terminal-1"), nlohmann::json()},
       R"({"t":"event","event":"x","label":"terminal-1","payload":null})"},
      {host_msg::Open{3, OpenWindow{"terminal-1", "T", false, true, true, std::nullopt}},
       R"({"t":"open","request":3,"window":{"label":"terminal-1","title":"T",)"
       R"("mayMaximize":false,"visible":true,"focus":true,"placement":null}})"},
      {host_msg::Window{"w", {window_op::Destroy{}, window_op::SetTitle{"t"}}},
       R"({"t":"window","label":"w","ops":[{"op":"destroy"},{"op":"setTitle","title":"t"}]})"},
      {host_msg::Taskbar{"w", 3, 0}, R"({"t":"taskbar","label":"w","state":3,"progress":0})"},
      {host_msg::ClearTaskbar{"w"}, R"({"t":"clearTaskbar","label":"w"})"},
      {host_msg::Leaving{"handoff"}, R"({"t":"leaving","reason":"handoff"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.message), c.text);

  Welcome mismatch = welcome_with(refusal::BuildMismatch{true});
  // Just the refusal is searched for, since the exact forms above already cover the rest of a
  // welcome.
  EXPECT_NE(text_of(mismatch).find(R"("refusal":{"kind":"buildMismatch","hostNewer":true})"),
            std::string::npos);
  Welcome session = welcome_with(refusal::WrongSession{});
  EXPECT_NE(text_of(session).find(R"("refusal":{"kind":"wrongSession","hostSession":null})"),
            std::string::npos);
}

TEST(HostMsg, ReadsWhatItWritesAndItsDefaults) {
  // A refused welcome must come back with its details, not only with the fact of the refusal.
  auto welcome = read_host_msg(text_of(welcome_with(refusal::BuildMismatch{true})));
  ASSERT_TRUE(welcome) << welcome.error();
  const auto& w = std::get<Welcome>(*welcome);
  EXPECT_FALSE(w.accepted);
  ASSERT_TRUE(w.refusal);
  EXPECT_TRUE(std::get<refusal::BuildMismatch>(*w.refusal).host_newer);
  EXPECT_TRUE(w.crash_reports);

  // Here `accepted` comes before `t`, and three members are missing. Without `crashReports` the
  // setting reads as off.
  auto lean = read_host_msg(
      R"({"accepted":true,"t":"welcome","protocol":1,"build":{"version":"1","stamp":"0-0"},)"
      R"("pid":5})");
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_FALSE(std::get<Welcome>(*lean).crash_reports);
  EXPECT_FALSE(std::get<Welcome>(*lean).identifier);
  EXPECT_FALSE(std::get<Welcome>(*lean).refusal);

  // A reply with neither result nor error is valid, so code that handles replies must cope with
  // both being empty.
  auto reply = read_host_msg(R"({"t":"reply","id":4})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(std::get<host_msg::Reply>(*reply).ok);
  EXPECT_FALSE(std::get<host_msg::Reply>(*reply).err);

  // A missing payload becomes JSON null, the same as one written as null.
  auto event = read_host_msg(R"({"t":"event","event":"e"})");
  ASSERT_TRUE(event) << event.error();
  EXPECT_FALSE(std::get<host_msg::Event>(*event).label);
  EXPECT_TRUE(std::get<host_msg::Event>(*event).payload.get().is_null());

  // The placement is nested two levels deep and has one empty member of its own; its last flag
  // must survive the trip.
  auto open = read_host_msg(text_of(host_msg::Open{
      8, OpenWindow{"w", "t", true, false, false, Placement{{800, 600}, std::nullopt, true}}}));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(std::get<host_msg::Open>(*open).request, 8u);
  EXPECT_TRUE(std::get<host_msg::Open>(*open).window.placement->maximized);

  // The second text has an `id` of the wrong type for a reply. It does no harm, as the members of
  // an unknown kind are not read.
  for (const char* unknown : {R"({"t":"ping"})", R"({"t":"ping","id":"x"})"}) {
    auto read = read_host_msg(unknown);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(std::holds_alternative<host_msg::Unknown>(*read));
  }

  // `hostSession` may be missing and then reads as empty, unlike `hostNewer`, which the broken
  // messages below show to be required.
  auto session =
      read_host_msg(R"({"t":"welcome","protocol":1,"build":{"version":"1","stamp":"0-0"},"pid":5,)"
                    R"("accepted":false,"refusal":{"kind":"wrongSession"}})");
  ASSERT_TRUE(session) << session.error();
  EXPECT_FALSE(std::get<refusal::WrongSession>(*std::get<Welcome>(*session).refusal).host_session);

  // An unfamiliar refusal kind becomes refusal::Unknown and its extra member is ignored. The
  // welcome stays readable, so a client still learns that it was turned away.
  auto future =
      read_host_msg(R"({"t":"welcome","protocol":1,"build":{"version":"1","stamp":"0-0"},"pid":5,)"
                    R"("accepted":false,"refusal":{"kind":"tooOld","since":3}})");
  ASSERT_TRUE(future) << future.error();
  EXPECT_TRUE(std::holds_alternative<refusal::Unknown>(*std::get<Welcome>(*future).refusal));
}

TEST(HostMsg, RefusesBrokenMessages) {
  // An unknown window operation is an error, unlike an unknown message or refusal kind, and one
  // bad entry spoils the whole message although `show` before it is valid. The taskbar state 256
  // is one more than eight bits hold. A second object right behind the first is refused as well.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"t":"welcome","protocol":1,"build":{"version":"1","stamp":"0-0"},"pid":5})",
       "missing field `accepted`"},
      {R"({"t":"welcome","protocol":1,"build":{"version":"1","stamp":"0-0"},"pid":5,)"
       R"("accepted":false,"refusal":{"kind":"buildMismatch"}})",
       "missing field `hostNewer`"},
      {R"({"t":"welcome","protocol":1,"build":{"version":"1","stamp":"0-0"},"pid":5,)"
       R"("accepted":false,"refusal":{"hostNewer":true}})",
       "missing field `kind`"},
      {R"({"id":1})", "missing field `t`"},
      {R"({"t":"window","label":"w","ops":[{"op":"show"},{"op":"maximize"}]})",
       "unknown variant `maximize`, expected one of `unminimize`, `show`, `focus`, `destroy`, "
       "`setTitle`"},
      {R"({"t":"taskbar","label":"w","state":256,"progress":0})", nullptr},
      {R"({"t":"reply","id":1,"id":2})", "duplicate field `id`"},
      {R"([1])", nullptr},
      {R"(true)", nullptr},
      {R"({"t":"leaving","reason":"exit"}{})", nullptr},
  };
  for (const auto& c : cases) {
    auto read = read_host_msg(c.text);
    ASSERT_FALSE(read) << c.text;
    if (c.error != nullptr) {
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

TEST(AnswerHello, ChecksInOrder) {
  // The base case: same protocol, build and identifier as the host. The later cases copy it and
  // change what they test, so each refusal has a known cause.
  Hello hello{1,  host_build,   7, std::nullopt, std::string(bundle_identifier), "launch",
              {}, std::nullopt, {}};
  auto accepted = answer_hello(hello, host_build, 99, false, false);
  EXPECT_TRUE(accepted.accepted);
  EXPECT_FALSE(accepted.refusal);
  EXPECT_EQ(accepted.pid, 99u);
  EXPECT_EQ(accepted.identifier, std::string(bundle_identifier));
  EXPECT_EQ(accepted.protocol, 1u);

  // The refusal still reports the crash report setting, so a client gets it either way.
  auto busy = answer_hello(hello, host_build, 99, true, true);
  EXPECT_FALSE(busy.accepted);
  EXPECT_TRUE(std::holds_alternative<refusal::Busy>(*busy.refusal));
  EXPECT_TRUE(busy.crash_reports);

  // A different build wins over busy; the host says which side is newer.
  Hello older = hello;
  older.build = BuildId{"1.2.3", "0000000f-00000001"};
  // The versions are equal, so the stamp decides: its first half 0x0f is below the host's 0x10,
  // and the host is newer.
  auto mismatch = answer_hello(older, host_build, 99, false, true);
  EXPECT_TRUE(std::get<refusal::BuildMismatch>(*mismatch.refusal).host_newer);
  Hello newer = hello;
  // Version parts compare as numbers: 10 is above 2, though as text `1.10.0` would sort before
  // `1.2.3`. The version also outranks the stamp, as `0-0` is lower than the host's.
  newer.build = BuildId{"1.10.0", "0-0"};
  EXPECT_FALSE(
      std::get<refusal::BuildMismatch>(*answer_hello(newer, host_build, 1, false, false).refusal)
          .host_newer);
  Hello undecided = hello;
  // Builds that differ in the second half alone still do not match, but neither counts as newer. A
  // false `host_newer` therefore does not prove that the client is the newer side.
  undecided.build = BuildId{"1.2.3", "00000010-00000002"};  // only the size differs
  EXPECT_FALSE(std::get<refusal::BuildMismatch>(
                   *answer_hello(undecided, host_build, 1, false, false).refusal)
                   .host_newer);

  // Another installation wins over everything; no identifier passes.
  Hello stranger = older;
  // Copied from `older`, so the build differs as well; getting WrongInstance shows that the
  // identifier is checked first.
  stranger.identifier = "org.example.other";
  EXPECT_TRUE(std::holds_alternative<refusal::WrongInstance>(
      *answer_hello(stranger, host_build, 1, false, true).refusal));
  Hello anonymous = hello;
  anonymous.identifier.reset();
  // A hello without an identifier skips that check but must still pass the others.
  EXPECT_TRUE(answer_hello(anonymous, host_build, 1, false, false).accepted);
}

TEST(OpenRequests, AreNumberedFromOneUpwards) {
  // Compared with the first number drawn, not with a fixed one, because the counter is shared and
  // earlier calls in the same process may have moved it on.
  auto first = next_open_request();
  EXPECT_EQ(next_open_request(), first + 1);
  EXPECT_EQ(next_open_request(), first + 2);
}

}  // namespace
