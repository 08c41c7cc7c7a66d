// The push records' JSON forms byte for byte, their reading back, the
// plaintext map and the relay's bodies and reply.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/push/push_request.hpp"
#include "host/push/relay.hpp"
#include "shared/codec/codec.hpp"

namespace push {
namespace {

// Writes push records and relay bodies with the codec and compares them with literal JSON, so a
// changed member name, order or escape shows up. Records that must survive a round trip are read
// back and compared with the original value. One full notice and its JSON text serve several
// tests, and the request test embeds that text as its payload. The relay tests put a ready-made
// envelope into the outgoing bodies and then read replies, good and bad.
PushPayload full_notice() {
  PushPayload p;
  p.kind = "notice";
  p.session_id = "s-1";
  p.notice_id = "n-7";
  p.project_id = "p-2";
  // The quotes here and the line feed at the end of the body make the JSON text depend on correct
  // escaping.
  p.project_name = "Shop \"north\"";
  p.tab_name = "build";
  p.title = "make finished";
  p.started_at = "2026-03-04T05:06:07.089+00:00";
  p.finished_at = "2026-03-04T05:07:00+00:00";
  p.body = "done in 53 s\n";
  p.host_id = "h-9";
  p.host_name = "Studio";
  return p;
}

// Has to match full_notice() member for member; a change to one needs the same change in the
// other. The adjacent raw strings join into one text without line breaks.
constexpr std::string_view kFullNoticeJson =
    R"({"kind":"notice","sessionId":"s-1","noticeId":"n-7","projectId":"p-2",)"
    R"("projectName":"Shop \"north\"","tabName":"build","title":"make finished",)"
    R"("startedAt":"2026-03-04T05:06:07.089+00:00","finishedAt":"2026-03-04T05:07:00+00:00",)"
    R"("body":"done in 53 s\n","hostId":"h-9","hostName":"Studio"})";

TEST(PushRecords, PayloadWritesEveryMemberInOrderAndReadsBack) {
  EXPECT_EQ(codec::to_text(full_notice()), kFullNoticeJson);
  auto back = codec::from_text<PushPayload>(kFullNoticeJson);
  // ASSERT rather than EXPECT, because the next step dereferences the result, which holds no value
  // after a failed read.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_notice());
}

// Members that are not set are left out of the JSON altogether and not written as null. The
// plaintext map holds the same three entries.
TEST(PushRecords, RecallCarriesOnlyKindSessionAndHost) {
  PushPayload recall = PushPayload::clear("s-1", "h-9");
  EXPECT_EQ(codec::to_text(recall), R"({"kind":"clear","sessionId":"s-1","hostId":"h-9"})");
  EXPECT_EQ(recall.data(), (std::map<std::string, std::string>{
                               {"kind", "clear"}, {"sessionId", "s-1"}, {"hostId", "h-9"}}));
}

TEST(PushRecords, PlaintextMapLeavesOutAbsentAndEmptyMembers) {
  PushPayload p = full_notice();
  // An absent member here, and two present but empty ones below: the map treats both kinds alike
  // and leaves out all three.
  p.notice_id.reset();
  p.title = "";
  p.body = "";
  std::map<std::string, std::string> expected{
      {"kind", "notice"},
      {"sessionId", "s-1"},
      {"projectId", "p-2"},
      {"projectName", "Shop \"north\""},
      {"tabName", "build"},
      {"startedAt", "2026-03-04T05:06:07.089+00:00"},
      {"finishedAt", "2026-03-04T05:07:00+00:00"},
      {"hostId", "h-9"},
      {"hostName", "Studio"},
  };
  EXPECT_EQ(p.data(), expected);
  // The record's own form keeps a present empty text; only the map drops it.
  EXPECT_NE(codec::to_text(p).find(R"("title":"")"), std::string::npos);
}

// The route is written as an object with a single key that names its kind, and the value is the
// token or grant text.
TEST(PushRecords, RequestWritesRouteFirstAndReadsBack) {
  PushRequest notice{PushVia::token("tok:1"), "d-1", "BASE64KEY=", full_notice(), "s-1", true};
  std::string json = codec::to_text(notice);
  EXPECT_EQ(json,
            std::string(R"({"route":{"token":"tok:1"},"deviceId":"d-1","sealKey":"BASE64KEY=",)") +
                R"("payload":)" + std::string(kFullNoticeJson) +
                R"(,"noticeSession":"s-1","highPriority":true})");
  auto back = codec::from_text<PushRequest>(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, notice);

  // An absent notice session leaves no member behind, while a priority of false is still written.
  // Reading the text back gives the absent session again, so the comparison below holds.
  PushRequest recall{PushVia::grant("qvg_x"),          "d-1",        "K",
                     PushPayload::clear("s-1", "h-9"), std::nullopt, false};
  json = codec::to_text(recall);
  EXPECT_EQ(
      json,
      R"({"route":{"grant":"qvg_x"},"deviceId":"d-1","sealKey":"K","payload":{"kind":"clear",)"
      R"("sessionId":"s-1","hostId":"h-9"},"highPriority":false})");
  back = codec::from_text<PushRequest>(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, recall);
}

// The error texts are compared word for word, so new wording in the codec has to be carried over
// here.
TEST(PushRecords, RouteReadingRefusesWhatIsNotOneNamedText) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // A bare name is refused in two ways: "token" is a known route without its value, "mail" is not
  // a route at all. An object must have exactly one key, so the empty one and the one with two
  // keys get the same message.
  const Case cases[] = {
      {R"("token")", "invalid type: unit variant, expected newtype variant"},
      {R"("mail")", "unknown variant `mail`, expected `token` or `grant`"},
      {R"({"mail":"x"})", "unknown variant `mail`, expected `token` or `grant`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"token":"a","grant":"b"})", "invalid value: map, expected map with a single key"},
      {R"({"grant":1})", "invalid type: integer `1`, expected a string"},
      {R"(7)", "invalid type: integer `7`, expected enum PushVia"},
  };
  for (const Case& c : cases) {
    auto via = codec::from_text<PushVia>(c.json);
    ASSERT_FALSE(via) << c.json;
    EXPECT_EQ(via.error(), c.error) << c.json;
  }
  auto grant = codec::from_text<PushVia>(R"({"grant":"qvg_abc"})");
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(*grant, PushVia::grant("qvg_abc"));
}

// The grant body carries only the envelope, the collapse key and the priority. The token body also
// names the host, the device and the token.
TEST(RelayMessages, BodiesCarryEnvelopeCollapseKeyAndPriority) {
  SealedEnvelope envelope{"1", "AAAAAAAAAAA", "c2VhbGVk"};
  PushRequest by_grant{PushVia::grant("qvg_g"), "d-1", "K", full_notice(), "s-1", true};
  EXPECT_EQ(codec::to_text(grant_request(by_grant, envelope)),
            R"({"data":{"v":"1","k":"AAAAAAAAAAA","sealed":"c2VhbGVk"},)"
            R"("collapseKey":"session:s-1","priority":"high"})");

  // This request has no notice session, yet its collapse key is "session:s-2": the key follows the
  // session in the payload, so a recall shares the key of the notices of that session.
  PushRequest by_token{PushVia::token("tok"), "d-1", "K", PushPayload::clear("s-2", "h-9"),
                       std::nullopt,          false};
  EXPECT_EQ(codec::to_text(relay_request(by_token, "h-9", envelope)),
            R"({"hostId":"h-9","deviceId":"d-1","token":"tok",)"
            R"("data":{"v":"1","k":"AAAAAAAAAAA","sealed":"c2VhbGVk"},)"
            R"("collapseKey":"session:s-2","priority":"normal"})");
}

TEST(RelayMessages, ReplyReadsTheResultWordAndRefusesOtherBodies) {
  // Members other than the result are skipped, whatever their shape, even a nested object with an
  // array.
  auto reply = read_relay_reply(R"({"result":"delivered","id":"x","extra":{"a":[1]}})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->result, "delivered");

  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // A repeated result is an error and not a case of the last one winning; null does not count as a
  // text, and an empty body fails before any member is looked for.
  const Case cases[] = {
      {"{}", "missing field `result`"},
      {R"({"result":"a","result":"b"})", "duplicate field `result`"},
      {R"({"result":null})", "invalid type: null, expected a string"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto bad = read_relay_reply(c.body);
    ASSERT_FALSE(bad) << c.body;
    EXPECT_EQ(bad.error(), c.error) << c.body;
  }
  // Well-formed JSON with the right member, so its length is the only ground for refusing it.
  std::string huge = R"({"result":")" + std::string(70'000, 'a') + R"("})";
  EXPECT_FALSE(read_relay_reply(huge));
  // Forty arrays nested in one another. As with the long body, the test asks for a refusal but not
  // for a certain message.
  std::string deep = std::string(40, '[') + std::string(40, ']');
  EXPECT_FALSE(read_relay_reply(deep));
}

}  // namespace
}  // namespace push
